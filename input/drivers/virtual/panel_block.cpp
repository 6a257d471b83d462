/*
 * Opens the shared panel block and stamps a fresh one with magic and version, so either process
 * may come first. A block already stamped otherwise is refused, and the mapping then lives as long
 * as its PanelMapping.
 */
#include "input/drivers/virtual/panel_block.h"

#include "platform/events.h"
#include "platform/shared_memory.h"

namespace krv::input::virtualpanel {
namespace {

// Takes a word from 0 to `wanted`; true when it now holds `wanted` (set by us or before).
bool claim(uint32_t& word, uint32_t wanted) {
  uint32_t seen = 0;
  // On failure the exchange puts the word's present value in `seen`, so two processes racing with
  // the same value both succeed.
  std::atomic_ref<uint32_t>(word).compare_exchange_strong(seen, wanted);
  return seen == 0 || seen == wanted;
}

}  // namespace

std::string panelBlockName() { return platform::eventTableName() + "-panel"; }

std::unique_ptr<PanelMapping> PanelMapping::open(std::string* error, const std::string& name) {
  const std::string blockName = name.empty() ? panelBlockName() : name;
  auto memory = platform::SharedMemory::open(blockName, sizeof(PanelBlock), error);
  if (!memory) return nullptr;
  auto* block = static_cast<PanelBlock*>(memory->data());
  // Magic goes first, so a foreign block is refused before its version word can be written.
  if (!claim(block->magic, kPanelMagic)) {
    if (error) *error = "shared memory \"" + blockName + "\" is not a panel block";
    return nullptr;
  }
  if (!claim(block->version, kPanelVersion)) {
    if (error)
      *error = "panel block \"" + blockName + "\" has version " + std::to_string(load(block->version)) +
               ", this program speaks " + std::to_string(kPanelVersion);
    return nullptr;
  }
  return std::unique_ptr<PanelMapping>(new PanelMapping(std::move(memory), block));
}

PanelMapping::PanelMapping(std::unique_ptr<platform::SharedMemory> memory, PanelBlock* block)
    : memory_(std::move(memory)), block_(block) {}

// Defined here because the header only forward-declares SharedMemory, which unique_ptr must see
// complete to delete.
PanelMapping::~PanelMapping() = default;

const std::string& PanelMapping::name() const { return memory_->name(); }

}  // namespace krv::input::virtualpanel
