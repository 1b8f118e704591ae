// The account safeurl-check queries with, and where its password comes from.
//
// With --user NAME the password is, in this order: the first line of --password-file, the
// SAFEURL_PASSWORD environment variable, or what the user types at a prompt on the terminal
// (/dev/tty, echo off), so it never has to appear on the command line. Without --user it is the
// demo account of the build, the one the window is prefilled with; SAFEURL_PASSWORD is then not
// read, and --password-file is a usage error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "safeurl/checker/arguments.h"

namespace safeurl::checker {

struct Account {
  std::string user;      // UTF-8
  std::string password;  // UTF-8
};

// The account for `args`, or nullopt with a one-line reason in *error (no password to be had,
// an unreadable file).
std::optional<Account> choose_account(const Arguments& args, std::string* error);

// The file's text up to its first line break ("\n" or "\r\n"), or nullopt with a reason.
//   a file holding "s3cret\nrest" -> "s3cret";  an empty file -> ""
std::optional<std::string> read_password_file(const std::string& path, std::string* error);

// Asks for the password of `user` on the controlling terminal with echo off, and restores the
// terminal afterwards (a signal that ends the process meanwhile restores it too). nullopt with a
// reason when there is no terminal.
std::optional<std::string> prompt_password(std::string_view user, std::string* error);

}  // namespace safeurl::checker
