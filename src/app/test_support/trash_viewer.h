// Test support: what a Trash viewer we did not write (trash-cli's trash-list) lists of a drive's
// Trash, and the "9999-99-99" forms its lines and the records' dates are checked against.
#pragma once

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace brisvale::app::test_support {

// Whether `text` has the shape of `form`, where '9' stands for any digit.
inline bool has_form(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const bool fits = form[i] == '9' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0 : text[i] == form[i];
    if (!fits) return false;
  }
  return true;
}

// The original paths trash-list gives for records in the Trash of the drive at `top`; none when
// trash-list is not installed. `work` holds its output.
inline std::optional<std::set<std::string>> listed_by_trash_viewer(const std::filesystem::path& top,
                                                                   const std::filesystem::path& work) {
  if (std::system("command -v trash-list >/dev/null 2>&1") != 0) return std::nullopt;
  const std::filesystem::path out = work / "trash-list.out";
  // Its exit status is left alone: it also reads every other mount of the machine, where one that
  // does not answer is no concern of the test.
  (void)std::system(("trash-list >'" + out.string() + "' 2>/dev/null").c_str());
  std::ifstream in(out, std::ios::binary);
  std::istringstream lines(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  std::set<std::string> listed;
  // "YYYY-MM-DD hh:mm:ss /original/path"
  constexpr std::string_view kTimeForm = "9999-99-99 99:99:99 ";
  for (std::string line; std::getline(lines, line);) {
    if (line.size() <= kTimeForm.size() || !has_form(std::string_view(line).substr(0, kTimeForm.size()), kTimeForm)) {
      continue;
    }
    const std::string path = line.substr(kTimeForm.size());
    if (path.starts_with(top.string() + "/")) listed.insert(path);
  }
  return listed;
}

}  // namespace brisvale::app::test_support
