// The account safeurl-check queries with, and where its password comes from.
//
// With --user NAME (or SAFEURL_USER, which main reads) the password is, in this order: the
// first line of --password-file ("-": standard input's), the SAFEURL_PASSWORD environment
// variable, or what the user types at a prompt on the terminal (/dev/tty, echo off), so it never
// has to appear on the command line. Without a user it is the demo account of the build, the one
// the window is prefilled with; --password-file is then a usage error, and so is
// SAFEURL_PASSWORD (main says so). The copies of the password made here are wiped when they go.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "safeurl/checker/arguments.h"
#include "safeurl/platform/secrets.h"

namespace safeurl::checker {

using platform::SecretString;

// The longest password file read; the password is its first line.
inline constexpr std::size_t kMaxPasswordFileBytes = std::size_t{64} << 10;

struct Account {
  std::string user;       // UTF-8
  SecretString password;  // UTF-8
};

// The account for `args`, or nullopt with a one-line reason in *error (no password to be had,
// an unreadable file). Warnings for the user (a password file others can read, an empty one) are
// added to *warnings, the account still being given.
std::optional<Account> choose_account(const Arguments& args, std::string* error,
                                      std::vector<std::string>* warnings);

// The file's text up to its first line break ("\n" or "\r\n"), or nullopt with a reason. A file
// that users other than its owner can read gets a warning, as ssh gives for a key, and so does
// an empty password, which is sent as it is:
//   a file holding "s3cret\nrest" -> "s3cret"
//   mode 0644 -> warning "the password file F can be read by other users (chmod 600 F)"
//   an empty file, or one whose first line is empty -> "", with the warning
//     "the password file F gives an empty password"
// A `path` of "-" is standard input, read up to its first line break only, so that the lines
// after it are left unread (no warning about who can read it). choose_account asks at the prompt
// instead when standard input is a terminal, which would show the password as it is typed.
std::optional<SecretString> read_password_file(const std::string& path, std::string* error,
                                               std::vector<std::string>* warnings);

// Asks for the password of `user` on the controlling terminal with echo off, and restores the
// terminal afterwards (a signal that ends the process meanwhile restores it too). nullopt with a
// reason when there is no terminal.
std::optional<SecretString> prompt_password(std::string_view user, std::string* error);

}  // namespace safeurl::checker
