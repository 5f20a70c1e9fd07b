// kivoftp: the command-line FTP client built on the kivoftp library.
#include "CommandTable.h"
#include "Credentials.h"
#include "ExitCodes.h"
#include "FailureMessage.h"
#include "FtpSession.h"
#include "Options.h"
#include "PasswordPrompt.h"
#include "SiteConfig.h"
#include "TerminalText.h"
#include "UrlParser.h"
#include "XdgPaths.h"

#include <kivoftp/CodePage.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

using kivoftp::ExitCode;

int usageError(const std::string& problem) {
  std::cerr << "kivoftp: " << kivoftp::escapeControls(problem)
            << "\n(kivoftp --help shows the usage)\n";
  return kivoftp::kExitUsage;
}

// A request the tool turns down before it contacts the server.
int refusal(const std::string& problem, int exitCode) {
  std::cerr << "kivoftp: " << kivoftp::escapeControls(problem) << "\n";
  return exitCode != 0 ? exitCode : kivoftp::kExitFailure;
}

int failure(const kivoftp::FtpSession& session) {
  const kivoftp::Failure& failure = session.failure();
  if (!failure.reported) std::cerr << kivoftp::failureMessage(failure) << "\n";
  return kivoftp::exitCodeFor(failure);
}

// Gathers the login from the options, the URL, the password file, ~/.netrc and the terminal.
kivoftp::Parsed<kivoftp::Credentials> gatherCredentials(const kivoftp::Options& options,
                                                        const kivoftp::FtpUrl& url,
                                                        const kivoftp::Site* site) {
  using Result = kivoftp::Parsed<kivoftp::Credentials>;
  kivoftp::CredentialSources sources;
  sources.optionUser = options.user;
  if (const kivoftp::SiteSetting* password = site ? site->find("password") : nullptr)
    sources.sitePassword = password->value;
  if (options.passwordFile) {
    auto password = kivoftp::readPasswordFile(*options.passwordFile);
    if (!password) return Result::failure(password.error(), kivoftp::kExitLocal);
    sources.filePassword = *password;
  }
  if (options.netrc) {
    const std::string path = kivoftp::netrcPath();
    auto text = kivoftp::readWholeFile(path);
    if (!text) return Result::failure(text.error(), kivoftp::kExitLocal);
    if (std::string warning = kivoftp::netrcPermissionWarning(path); !warning.empty())
      std::cerr << "kivoftp: warning: " << kivoftp::escapeControls(warning) << "\n";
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

// A password in a URL (the server's or the proxy's) is overwritten in the arguments once they
// are copied, so that it does not show in the process list for the length of the run.
void hidePasswords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const size_t length = std::strlen(argv[i]);
    if (auto span = kivoftp::passwordSpan(std::string_view(argv[i], length)))
      std::fill(argv[i] + span->first, argv[i] + span->second, '*');
  }
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  hidePasswords(argc, argv);
  auto invocation = kivoftp::parseCommandLine(arguments);
  if (!invocation) return usageError(invocation.error());
  if (invocation->options.help) {
    std::cout << kivoftp::usageText();
    return kivoftp::kExitOk;
  }
  if (invocation->options.version) {
    std::cout << kivoftp::versionText();
    return kivoftp::kExitOk;
  }
  const kivoftp::CommandSpec& command = *kivoftp::findCommand(invocation->command);
  const size_t urlIndex = kivoftp::urlArgumentOf(command, invocation->arguments);
  if (urlIndex >= invocation->arguments.size())
    return usageError("sync needs one ftp:// or ftps:// URL and one local directory");
  auto url = kivoftp::parseFtpUrl(invocation->arguments.at(urlIndex));
  if (!url) return usageError(url.error());
  kivoftp::FtpUrl target = *url;
  // A host that names a site of the configuration file takes its settings; the command line's
  // own options come after them and win.
  const std::string configPath = kivoftp::configFilePath("config");
  auto sites = kivoftp::loadSiteConfig(configPath);
  if (!sites) return refusal(sites.error(), sites.exitCode());
  if (*sites)
    if (std::string warning = kivoftp::configFileWarning(configPath, **sites); !warning.empty())
      std::cerr << "kivoftp: warning: " << kivoftp::escapeControls(warning) << "\n";
  const kivoftp::Site* site = *sites ? kivoftp::findSite(**sites, url->host) : nullptr;
  if (site != nullptr) {
    invocation =
        kivoftp::parseCommandLine(kivoftp::withSiteOptions(*site, invocation->command, arguments));
    if (!invocation)
      return usageError("with the settings of [" + site->name + "] in " + configPath + ": " +
                        invocation.error());
    target = kivoftp::siteTarget(*site, target);
  }
  const kivoftp::Options& options = invocation->options;
  kivoftp::TransferPlan job{target.directory, "", "", {}};
  if (command.plan) {
    auto plan = command.plan(*invocation, target);
    if (!plan) return refusal(plan.error(), plan.exitCode());
    job = *plan;
  }
  target.directory = command.entersDirectory ? "" : job.directory;
  if (options.port) target.port = *options.port;
  auto login = gatherCredentials(options, target, site);
  if (!login) return refusal(login.error(), login.exitCode());
  if (options.codePage) {
    if (auto status = kivo::setCodePage(*options.codePage); kivo::failed(status))
      return usageError("unknown code page '" + *options.codePage + "'");
  }

  kivoftp::FtpSession session(options);
  if (auto status = session.open(target, *login); kivo::failed(status)) return failure(session);
  if (auto status = command.run(session, *invocation, job, std::cout); kivo::failed(status)) {
    std::cout.flush();
    return failure(session);
  }
  session.close();
  return kivoftp::kExitOk;
}
