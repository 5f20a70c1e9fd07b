// Umbrella header of the kivoftp library.
#pragma once

#include <kivoftp/Certificate.h>
#include <kivoftp/CodePage.h>
#include <kivoftp/Constants.h>
#include <kivoftp/Diagnostics.h>
#include <kivoftp/EventLoop.h>
#include <kivoftp/Ftp.h>
#include <kivoftp/FtpEvents.h>
#include <kivoftp/ListEntries.h>
#include <kivoftp/LoopPool.h>
#include <kivoftp/Secret.h>
#include <kivoftp/Status.h>
#include <kivoftp/Strings.h>
#include <kivoftp/Sync.h>
#include <kivoftp/Variant.h>
