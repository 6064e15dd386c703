// vlm list ARCHIVE [--names FILE]: one line per hash entry: unpacked size,
// stored size, flags and name. The archive keeps only hashes of names, so the
// names come from the list the writer stores in the archive, or from a file
// of names (one per line); an entry whose name is in neither shows its slot.
// Control characters in a name are shown as \xNN.
#include <stdio.h>

#include <map>
#include <memory>

#include "commands.h"
#include "file/crypt.h"
#include "file/format.h"

namespace {

struct ListOptions {
  std::string archive;
  std::string names;
};

std::string FlagText(uint32_t flags) {
  std::string text;
  if ((flags & vformat::BLOCK_EXISTS) == 0) text += 'X';
  const uint32_t method = flags & vformat::BLOCK_METHOD_MASK;
  if (method == vformat::BLOCK_IMPLODE) text += 'I';
  else if (method == vformat::BLOCK_COMPRESS) text += 'C';
  else if (method != 0) text += 'M';
  if ((flags & vformat::BLOCK_ENCRYPTED) != 0) text += 'E';
  if ((flags & vformat::BLOCK_FIX_KEY) != 0) text += 'K';
  return text.empty() ? "-" : text;
}

// One line per slot that holds an entry, in slot order.
struct Listing {
  std::map<std::pair<uint32_t, uint32_t>, std::string> byHash;
};

BOOL ListSlot(void* context, const VFileSlotInfo* slot) {
  const Listing& listing = *static_cast<const Listing*>(context);
  if (slot->reason == VFILE_SLOT_EMPTY || slot->reason == VFILE_SLOT_DELETED) return TRUE;
  auto known = listing.byHash.find({slot->nameHashA, slot->nameHashB});
  // Names are the archive's bytes: shown escaped, never as terminal commands.
  std::string name = known != listing.byHash.end()
                         ? Printable(known->second)
                         : "(unknown name, slot " + std::to_string(slot->slot) + ")";
  if (slot->variant != 0) name += " [variant " + std::to_string(slot->variant) + "]";
  if (!slot->hasBlock) {
    printf("%10s %10s %-5s %s\n", "?", "?", "bad", name.c_str());
    return TRUE;
  }
  printf("%10u %10u %-5s %s\n", slot->block.fileSize, slot->block.storedSize,
         FlagText(slot->block.flags).c_str(), name.c_str());
  return TRUE;
}

int RunList(const ListOptions& options) {
  HANDLE handle = OpenArchiveOrFail(options.archive);
  if (handle == nullptr) return 1;
  std::vector<std::string> names;
  std::string error;
  if (!NamesToRead(handle, {}, options.names, names, error)) {
    VFileCloseArchive(handle);
    return Fail(Printable(options.archive) + ": " + error);
  }
  names.push_back(vformat::kNameListFile);
  names.push_back(vformat::kSignatureFile);
  Listing listing;
  for (const std::string& name : names) {
    listing.byHash.emplace(std::make_pair(HashName(name.c_str(), vcrypt::kHashTypeA),
                                          HashName(name.c_str(), vcrypt::kHashTypeB)),
                           name);
  }
  printf("%10s %10s %-5s %s\n", "size", "stored", "flags", "name");
  VFileInspectSlots(handle, 0, ListSlot, &listing);
  VFileCloseArchive(handle);
  return 0;
}

}  // namespace

Command AddListCommand(CLI::App& parent) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* app = parent.add_subcommand(
      "list", "List the files of an archive (flags: I implode, C compress, M other method, "
              "E enciphered, K fixed key, X no file)");
  app->add_option("archive", options->archive, "The archive to list")->required();
  app->add_option("--names", options->names, "A file of names to look for, one per line");
  return Command{app, [options] { return RunList(*options); }};
}
