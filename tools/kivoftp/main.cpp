// kivoftp: the command-line FTP client built on the kivoftp library.
#include "Commands.h"
#include "Credentials.h"
#include "FtpSession.h"
#include "MultiFileCommands.h"
#include "Options.h"
#include "PasswordPrompt.h"
#include "TransferCommands.h"
#include "UrlParser.h"

#include <kivoftp/CodePage.h>

#include <iostream>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int usageError(const std::string& problem) {
  std::cerr << "kivoftp: " << problem << "\n(kivoftp --help shows the usage)\n";
  return kExitUsage;
}

// A request the tool turns down before it contacts the server.
int refusal(const std::string& problem) {
  std::cerr << "kivoftp: " << problem << "\n";
  return kExitFailure;
}

int operationError(kivo::Status status, const std::string& text) {
  std::cerr << "kivoftp: error " << kivo::errorCode(status) << ": " << text << "\n";
  return kExitFailure;
}

// Gathers the login from the options, the URL, the password file, ~/.netrc and the terminal.
kivoftp::Parsed<kivoftp::Credentials> gatherCredentials(const kivoftp::Options& options,
                                                        const kivoftp::FtpUrl& url) {
  using Result = kivoftp::Parsed<kivoftp::Credentials>;
  kivoftp::CredentialSources sources;
  sources.optionUser = options.user;
  if (options.passwordFile) {
    auto password = kivoftp::readPasswordFile(*options.passwordFile);
    if (!password) return Result::failure(password.error());
    sources.filePassword = *password;
  }
  if (options.netrc) {
    auto text = kivoftp::readWholeFile(kivoftp::netrcPath());
    if (!text) return Result::failure(text.error());
    sources.netrc = kivoftp::findNetrcEntry(*text, url.host);
  }
  auto login = kivoftp::chooseCredentials(url, sources);
  if (login.needsPrompt) {
    login.password =
        kivoftp::promptPassword("Password for " + login.user + "@" + url.host + ": ").value_or("");
    login.needsPrompt = false;
  }
  return login;
}

} // namespace

int main(int argc, char** argv) {
  auto invocation = kivoftp::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!invocation) return usageError(invocation.error());
  const kivoftp::Options& options = invocation->options;
  if (options.help) {
    std::cout << kivoftp::usageText();
    return 0;
  }
  const std::string& command = invocation->command;
  // Every command names its URL first, except put, which names the local file first.
  auto url = kivoftp::parseFtpUrl(invocation->arguments.at(command == "put" ? 1 : 0));
  if (!url) return usageError(url.error());
  kivoftp::FtpUrl target = *url;
  std::optional<kivoftp::Parsed<kivoftp::TransferPlan>> plan;
  if (kivoftp::isTransferCommand(command)) {
    plan = kivoftp::planTransfer(*invocation, *url);
    if (!*plan) return refusal((*plan).error());
    target.directory = (**plan).directory;
  }
  if (options.port) target.port = *options.port;
  auto login = gatherCredentials(options, target);
  if (!login) return usageError(login.error());
  if (options.codePage) {
    if (auto status = kivo::setCodePage(*options.codePage); kivo::failed(status))
      return operationError(status, "unknown code page '" + *options.codePage + "'");
  }

  kivoftp::FtpSession session(options);
  if (auto status = session.open(target, *login); kivo::failed(status))
    return operationError(status, session.failureText());
  auto status =
      plan ? kivoftp::runTransfer(session, *invocation, **plan, std::cout)
      : kivoftp::isMultiFileCommand(command)
          ? kivoftp::runMultiFile(session, *invocation, std::cout)
          : kivoftp::runCommand(session, command, invocation->arguments, options.quiet, std::cout);
  if (kivo::failed(status)) return operationError(status, session.failureText());
  session.close();
  return 0;
}
