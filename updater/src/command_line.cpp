#include "tarvo/updater/command_line.hpp"

namespace tarvo::updater {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine) {
  std::vector<std::string> arguments;
  std::size_t pos = 0;

  // The program name ends at the next quote when it starts with one, else at the next blank;
  // backslashes have no meaning in it.
  std::string program;
  if (pos < commandLine.size() && commandLine[pos] == '"') {
    ++pos;
    while (pos < commandLine.size() && commandLine[pos] != '"') program += commandLine[pos++];
    if (pos < commandLine.size()) ++pos;
  } else {
    while (pos < commandLine.size() && !IsBlank(commandLine[pos])) program += commandLine[pos++];
  }
  arguments.push_back(std::move(program));
  while (pos < commandLine.size() && IsBlank(commandLine[pos])) ++pos;
  if (pos == commandLine.size()) return arguments;

  // Later arguments: 2n backslashes before a quote give n backslashes and the quote opens or
  // closes a quoted stretch; 2n+1 give n backslashes and a literal quote. Inside a run of quotes
  // every third one is literal, as in the system's splitter.
  std::string current;
  std::size_t backslashes = 0;
  int quotes = 0;
  while (pos < commandLine.size()) {
    const char c = commandLine[pos];
    if (IsBlank(c) && quotes == 0) {
      arguments.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (pos < commandLine.size() && IsBlank(commandLine[pos])) ++pos;
      if (pos == commandLine.size()) return arguments;  // trailing blanks start no argument
    } else if (c == '\\') {
      current += c;
      ++backslashes;
      ++pos;
    } else if (c == '"') {
      if (backslashes % 2 == 0) {
        current.resize(current.size() - backslashes / 2);
        ++quotes;
      } else {
        current.resize(current.size() - backslashes / 2 - 1);
        current += '"';
      }
      ++pos;
      backslashes = 0;
      while (pos < commandLine.size() && commandLine[pos] == '"') {
        if (++quotes == 3) {
          current += '"';
          quotes = 0;
        }
        ++pos;
      }
      if (quotes == 2) quotes = 0;
    } else {
      current += c;
      backslashes = 0;
      ++pos;
    }
  }
  arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace tarvo::updater
