// The manual page and --help describe the same tool: every option, command and exit status, and
// the manual every command of the shell.
#include "CommandTable.h"
#include "ExitCodes.h"
#include "Options.h"
#include "Shell.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>

namespace kivoftp {
namespace {

// The manual page's text with roff's escaped minus signs read as plain ones.
std::string manualText() {
  std::string text = kivo::test::readTextFile(std::string(KIVO_SOURCE_DIR) + "/docs/kivoftp.1");
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
    plain.push_back(text[i]);
  }
  return plain;
}

TEST(Manual, DescribesEveryOptionCommandAndExitStatus) {
  const std::string manual = manualText();
  ASSERT_FALSE(manual.empty());
  const std::string usage = usageText();
  for (const std::string& option : optionNames()) {
    EXPECT_NE(manual.find(option), std::string::npos) << option << " is not in kivoftp.1";
    EXPECT_NE(usage.find(option), std::string::npos) << option << " is not in --help";
  }
  for (const CommandSpec& command : commandTable()) {
    EXPECT_NE(manual.find("\\fB" + std::string(command.name) + "\\fR"), std::string::npos)
        << command.name;
    EXPECT_NE(usage.find("  " + std::string(command.name) + " "), std::string::npos)
        << command.name;
  }
  for (const ShellCommand& command : shellCommands())
    EXPECT_NE(manual.find("\\fB" + std::string(command.name) + "\\fR"), std::string::npos)
        << "the shell's " << command.name;
  for (const ExitCodeDoc& doc : exitCodeDocs()) {
    EXPECT_NE(manual.find(".B " + std::to_string(doc.code) + "\n" + std::string(doc.meaning)),
              std::string::npos)
        << doc.code;
    EXPECT_NE(usage.find(std::to_string(doc.code) + "  " + std::string(doc.meaning)),
              std::string::npos)
        << doc.code;
  }
}

} // namespace
} // namespace kivoftp
