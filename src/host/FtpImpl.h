// The state behind a kivo::Ftp: its session engine with the login reactions installed.
#pragma once

#include "session/Session.h"
#include "transfer/DataTransfer.h"

#include <kivoftp/Ftp.h>

namespace kivo {

struct Ftp::Impl {
  Impl();
  session::Session session;
  transfer::DataTransfer* dataTransfer = nullptr;
};

} // namespace kivo
