// The terminal form of the dialogs: what the program has when no window
// system runs.

#include <algorithm>
#include <cctype>

#include "platform/paths.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"

namespace kw {

namespace {

// Flushes each write so that the Confirm prompt shows before fgetc blocks waiting for the answer.
void WriteAll(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

void TerminalDialogs::ShowMessage(const std::string& text) {
  WriteAll(out_, Application::Title() + ": " + text + "\n");
}

bool TerminalDialogs::Confirm(const std::string& text) {
  WriteAll(out_, "Confirm: " + text + " [OK/Cancel] ");
  std::string line;
  int c;
  while ((c = std::fgetc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  // End of input with nothing read counts as Cancel; a last line without a newline is still judged
  // by IsYes.
  if (c == EOF && line.empty()) return false;
  return IsYes(line);
}

bool TerminalDialogs::IsYes(const std::string& answer) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(answer.begin(), answer.end(), blank);
  // Trims blanks from both ends, so "  Yes " gives "yes" and is true. For an all-blank answer,
  // first is end and last is begin, so word stays empty and the result is false.
  auto last = std::find_if_not(answer.rbegin(), answer.rend(), blank).base();
  std::string word;
  for (auto it = first; it < last; ++it) word.push_back(AsciiLower(*it));
  return word == "ok" || word == "o" || word == "yes" || word == "y";
}

}  // namespace kw
