// Media at a folder: the mount table, the label libblkid reads from a real FAT image,
// udev's by-label links, and the label-file stand-in the console tests use.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/test_files.h"
#include "common/testing/test_world.h"
#include "platform/tests/fat_image.h"
#include "platform/volume_labels.h"

namespace krv::platform {
namespace {

namespace fs = std::filesystem;

// A folder matches whether the query or the table row carries a trailing slash: the last row ends
// in one and still replaces the /dev/sr0 row above it.
TEST(MountTable, TheLastMountAtTheFolderNamesItsDevice) {
  testkit::TestWorld world;
  const std::string table = world.path("mounts");
  // The doubled backslash puts the four characters \040 into the file, octal for 32, a blank. The
  // one-word row has no mount point and must be skipped without ending the search.
  testkit::writeFile(table,
                     "/dev/sda1 / ext4 rw 0 0\n"
                     "/dev/sr0 /media/cdrom iso9660 ro 0 0\n"
                     "/dev/sdb1 /media/my\\040stick vfat rw 0 0\n"
                     "garbage\n"
                     "/dev/sr1 /media/cdrom/ iso9660 ro 0 0\n");
  EXPECT_EQ(mountedDevice("/media/cdrom/", table), "/dev/sr1");
  EXPECT_EQ(mountedDevice("/media/cdrom", table), "/dev/sr1");
  EXPECT_EQ(mountedDevice("/media/my stick/", table), "/dev/sdb1");
  EXPECT_EQ(mountedDevice("/media/floppy/", table), "");
  // A table that cannot be opened gives no lines, so the answer is the same empty string as for a
  // folder that is not listed.
  EXPECT_EQ(mountedDevice("/media/cdrom/", world.path("no-table")), "");
}

TEST(VolumeLabel, LibblkidReadsTheLabelOfAFatImageMountedInTheTable) {
  testkit::TestWorld world;
  const std::string image = world.path("floppy.img");
  ASSERT_TRUE(testing::writeFatImage(image, "KORVANE", {{"DISK    ID ", "title=Tank\r\n"}}));
  EXPECT_EQ(probeVolumeLabel(image), std::optional<std::string>("KORVANE"));
  const std::string table = world.path("mounts");
  // The image itself stands in the device column, so the query probes it without a real mount. The
  // paths go in unescaped and so must hold no blanks.
  testkit::writeFile(table, image + " " + world.path("floppy") + " vfat ro 0 0\n");
  MountedVolumeLabels media(table, world.path("by-label"));
  EXPECT_EQ(media.queryVolume(world.path("floppy") + "/"), std::optional<std::string>("KORVANE"));
  EXPECT_EQ(media.queryVolume(world.path("cdrom") + "/"), std::nullopt) << "nothing mounted there";
}

TEST(VolumeLabel, UnknownContentHasNoLabelButAMountedOneStillAnswers) {
  testkit::TestWorld world;
  const std::string blank = world.path("blank.img");
  // A run of one byte value carries no filesystem signature, so the probe has nothing to
  // recognise.
  testkit::writeFile(blank, std::string(4096, '\x5A'));
  EXPECT_EQ(probeVolumeLabel(blank), std::nullopt);
  EXPECT_EQ(probeVolumeLabel(world.path("missing.img")), std::nullopt);
  const std::string table = world.path("mounts");
  testkit::writeFile(table, blank + " " + world.path("cd") + " iso9660 ro 0 0\n");
  MountedVolumeLabels media(table, world.path("by-label"));
  // Neither the probe nor the links give a label here, but the table row proves a mount. The
  // answer is therefore an empty label and not nullopt, which would mean no medium.
  EXPECT_EQ(media.queryVolume(world.path("cd")), std::optional<std::string>(""));
}

TEST(VolumeLabel, UdevLinksNameTheLabelWhenTheDeviceCannotBeProbed) {
  testkit::TestWorld world;
  const std::string device = world.path("sr0");
  // The device file has to exist, because links are compared by resolved path and a missing file
  // cannot be resolved.
  testkit::writeFile(device, std::string(2048, '\0'));
  fs::create_directories(world.path("by-label"));
  fs::create_symlink(device, world.path("by-label") + "/KORVANE\\x20CD");
  // Nothing here creates this link's target. The search must pass over it, in whichever order the
  // folder is listed.
  fs::create_symlink(world.path("other"), world.path("by-label") + "/OTHER");
  EXPECT_EQ(labelFromLinks(device, world.path("by-label")), std::optional<std::string>("KORVANE CD"));
  EXPECT_EQ(labelFromLinks(world.path("nothing"), world.path("by-label")), std::nullopt);
}

TEST(LabelFileVolumes, AFolderIsAMediumWhileItsLabelFileExists) {
  testkit::TestWorld world;
  LabelFileVolumes media;
  const std::string cd = world.path("cdrom") + "/";
  fs::create_directories(cd);
  EXPECT_EQ(media.queryVolume(cd), std::nullopt);
  testkit::writeFile(LabelFileVolumes::labelFileOf(cd), "KORVANE\nsecond line");
  EXPECT_EQ(LabelFileVolumes::labelFileOf(cd), world.path("cdrom.label"));
  EXPECT_EQ(media.queryVolume(cd), std::optional<std::string>("KORVANE"));
  const std::string longLabel(200, 'K');
  testkit::writeFile(LabelFileVolumes::labelFileOf(cd), longLabel);
  EXPECT_EQ(media.queryVolume(cd), std::optional<std::string>(longLabel));
}

}  // namespace
}  // namespace krv::platform
