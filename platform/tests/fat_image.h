// A 1.44 MB FAT12 floppy image made by tests: a volume label and a few files in the root
// folder, enough for libblkid to read the label and for the kernel to mount it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace krv::platform::testing {

struct FatFile {
  std::string name83;  // 11 characters: name padded to 8, extension padded to 3 ("DISK    ID ")
  std::string bytes;
};

// Writes the image; false when the file cannot be written. The label is cut or padded
// to FAT's 11 characters.
inline bool writeFatImage(const std::string& path, const std::string& label, const std::vector<FatFile>& files) {
  constexpr int kSector = 512, kSectors = 2880, kFatSectors = 9, kRootEntries = 224;
  constexpr int kRootStart = 1 + 2 * kFatSectors, kDataStart = kRootStart + kRootEntries * 32 / kSector;
  std::vector<uint8_t> image(size_t(kSectors) * kSector, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    image[at] = uint8_t(v);
    image[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  std::string padded = label.substr(0, 11);
  padded.resize(11, ' ');

  // Boot sector.
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::copy(jump, jump + 3, image.begin());
  std::string oem = "KRVTEST ";
  std::copy(oem.begin(), oem.end(), image.begin() + 3);
  put16(11, kSector);
  image[13] = 1;  // sectors per cluster
  put16(14, 1);   // reserved sectors
  image[16] = 2;  // FATs
  put16(17, kRootEntries);
  put16(19, kSectors);
  image[21] = 0xF0;
  put16(22, kFatSectors);
  put16(24, 18);  // sectors per track
  put16(26, 2);   // heads
  image[38] = 0x29;
  put32(39, 0x4B525601);
  std::copy(padded.begin(), padded.end(), image.begin() + 43);
  std::string type = "FAT12   ";
  std::copy(type.begin(), type.end(), image.begin() + 54);
  image[510] = 0x55;
  image[511] = 0xAA;

  // FAT entries, twelve bits each.
  std::vector<uint16_t> fat = {0xFF0, 0xFFF};
  auto setFat = [&](size_t cluster, uint16_t value) {
    if (fat.size() <= cluster) fat.resize(cluster + 1, 0);
    fat[cluster] = value;
  };
  // Root folder: the label first, then the files.
  size_t entry = size_t(kRootStart) * kSector;
  std::copy(padded.begin(), padded.end(), image.begin() + long(entry));
  image[entry + 11] = 0x08;
  entry += 32;
  size_t cluster = 2;
  for (const FatFile& f : files) {
    std::string name = f.name83.substr(0, 11);
    name.resize(11, ' ');
    std::copy(name.begin(), name.end(), image.begin() + long(entry));
    image[entry + 11] = 0x20;
    const size_t clusters = (f.bytes.size() + kSector - 1) / kSector;
    put16(entry + 26, f.bytes.empty() ? 0 : uint16_t(cluster));
    put32(entry + 28, uint32_t(f.bytes.size()));
    for (size_t c = 0; c < clusters; ++c) {
      const size_t at = size_t(kDataStart + int(cluster - 2)) * kSector;
      const size_t n = std::min<size_t>(kSector, f.bytes.size() - c * kSector);
      std::copy(f.bytes.begin() + long(c * kSector), f.bytes.begin() + long(c * kSector + n), image.begin() + long(at));
      setFat(cluster, c + 1 == clusters ? 0xFFF : uint16_t(cluster + 1));
      ++cluster;
    }
    entry += 32;
  }
  for (int copy = 0; copy < 2; ++copy) {
    const size_t base = size_t(1 + copy * kFatSectors) * kSector;
    for (size_t i = 0; i < fat.size(); ++i) {
      const size_t at = base + i * 3 / 2;
      if (i % 2 == 0) {
        image[at] = uint8_t(fat[i]);
        image[at + 1] = uint8_t((image[at + 1] & 0xF0) | ((fat[i] >> 8) & 0x0F));
      } else {
        image[at] = uint8_t((image[at] & 0x0F) | ((fat[i] << 4) & 0xF0));
        image[at + 1] = uint8_t(fat[i] >> 4);
      }
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return bool(out);
}

}  // namespace krv::platform::testing
