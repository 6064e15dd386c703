// Reads a table of the README that a test checks against the code's own
// table: the Markdown table right after the line that begins with a marker
// comment.
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace vtest {

bool ReadReadmeTable(const std::string& readmePath, const std::string& marker,
                     std::vector<std::vector<std::string>>* rows, std::string* why) {
  rows->clear();
  std::ifstream readme(readmePath);
  if (!readme) {
    *why = "cannot read " + readmePath;
    return false;
  }
  std::string line;
  while (std::getline(readme, line) && line.compare(0, marker.size(), marker) != 0) {
  }
  if (readme.eof()) {
    *why = "the README has no line beginning " + marker;
    return false;
  }
  while (std::getline(readme, line) && !line.empty() && line[0] == '|') {
    std::vector<std::string> cells;
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) {
      const size_t begin = cell.find_first_not_of(' ');
      const size_t end = cell.find_last_not_of(' ');
      cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
    }
    rows->push_back(cells);
  }
  if (rows->size() < 2) {
    *why = "the table after " + marker + " has no rows";
    return false;
  }
  rows->erase(rows->begin(), rows->begin() + 2);  // its heading and the line below it
  return true;
}

}  // namespace vtest
