// The packings of vlm create: which files are packed how.
//
// The first --pack PATTERN=PACKING whose pattern matches the file's archive
// name decides, else --compress or --implode for every file, else stored.
// PACKING is
//   stored                                  plain sectors
//   imploded[:binary|:text][:1024|2048|4096] the implode method: each sector
//                                           one implode stream, with that
//                                           literal mode and dictionary
//                                           (binary and 4096 by default)
//   METHOD[:LEVEL][+METHOD[:LEVEL]...]      the multi-method scheme with
//                                           these methods, by their names in
//                                           the method table (comp/comp.h),
//                                           each at most once, at most one
//                                           that codes sound and none that
//                                           another excludes (zstd: Huffman,
//                                           implode); LEVEL for a method that
//                                           has one (implode 1-9, zstd 1-22,
//                                           pack_methods.h)
// Patterns match the whole name without regard to the case of a-z: '*' any
// run of characters ('\' included), '?' any one.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "archive_writer.h"

// One --pack rule: files whose name matches `pattern` get `packer` (null:
// stored).
struct PackRule {
  std::string pattern;
  const vwriter::SectorPacker* packer;
};

// The rules of --pack (in their order), then the one for every file that
// --implode or --compress (method names) gives. The packers live in
// `packers`, which must outlive the rules. False with `error` for a rule or
// a name that means nothing.
bool MakePackRules(const std::vector<std::string>& pack, bool implode,
                   const std::vector<std::string>& compress,
                   std::deque<vwriter::SectorPacker>& packers, std::vector<PackRule>& rules,
                   std::string& error);

// The names of the methods, in table order, with the range of the levels
// of those that have one: "a, b[:1-9], c".
std::string MethodNames();

// The packer of the first rule whose pattern matches `name`; null: stored.
const vwriter::SectorPacker* PackerFor(const std::string& name, const std::vector<PackRule>& rules);
