// What travels with a file's text in the Unix build beyond its mode and owner: its access
// ACL and its other extended attributes, read from the file and given to the one that
// replaces it; and the early write-back of a long file. Both programs use these: they
// are the Unix side of the platform library the two share (xattr_posix.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace indro {

// Attribute names with their values, in the order the system lists them.
using Xattrs = std::vector<std::pair<std::string, std::string>>;

// Reads the attributes of the open file that its replacement must carry: the access ACL
// (system.posix_acl_access) and every user.*, trusted.* and security.* attribute that
// can be read. Other system.* attributes belong to the file system and are left out. A
// file system without attributes gives none. false, with the system's reason, when they
// cannot be read.
bool read_xattrs(int fd, Xattrs& attrs, std::string& reason);

// Gives the open file, which we created, these attributes: each is set, and an access
// ACL it took from its directory's default ACL is removed when the list has none. A
// security.* attribute that the system refuses to set is passed over: the system gives
// the file its own (a security label chosen by the policy, say). Any other failure is
// false, with the attribute's name and the system's reason.
bool write_xattrs(int fd, const Xattrs& attrs, std::string& reason);

// Starts writing a file's blocks to the disk, without waiting, each time 8 MB more have
// been written since `started` (which it moves on), so that the final sync finds less
// to do; `written` is the file's size so far. Nothing is reported: the sync reports.
// Does nothing where the system has no such call.
void write_behind(int fd, long long& started, long long written);

}  // namespace indro
