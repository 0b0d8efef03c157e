// A source of the name service's groups, as directory clients are by default: it answers searches
// for the group "searched" (7000), whose one member is alice, and lists no groups. The name service
// loads it as libnss_searched.so.2.
#include <grp.h>
#include <nss.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kGroup[] = "searched";
constexpr gid_t kGid = 7000;
constexpr char kMember[] = "alice";

nss_status Fill(group* entry, char* buffer, size_t size, int* error) {
  // The name, then the member list: one member and the end.
  const size_t names = sizeof kGroup + sizeof kMember;
  const size_t list = 2 * sizeof(char*);
  if (size < names + list + alignof(char*)) {
    *error = ERANGE;
    return NSS_STATUS_TRYAGAIN;
  }
  char* text = buffer;
  memcpy(text, kGroup, sizeof kGroup);
  memcpy(text + sizeof kGroup, kMember, sizeof kMember);
  auto** members = reinterpret_cast<char**>(buffer + (names + alignof(char*) - 1) / alignof(char*) *
                                                         alignof(char*));
  members[0] = text + sizeof kGroup;
  members[1] = nullptr;
  entry->gr_name = text;
  entry->gr_passwd = text + sizeof kGroup - 1;  // empty
  entry->gr_gid = kGid;
  entry->gr_mem = members;
  return NSS_STATUS_SUCCESS;
}

}  // namespace

extern "C" nss_status _nss_searched_getgrnam_r(const char* name, group* entry, char* buffer,
                                               size_t size, int* error) {
  if (strcmp(name, kGroup) != 0) return NSS_STATUS_NOTFOUND;
  return Fill(entry, buffer, size, error);
}

extern "C" nss_status _nss_searched_getgrgid_r(gid_t gid, group* entry, char* buffer, size_t size,
                                               int* error) {
  if (gid != kGid) return NSS_STATUS_NOTFOUND;
  return Fill(entry, buffer, size, error);
}

extern "C" nss_status _nss_searched_initgroups_dyn(const char* user, gid_t /*primary*/, long* start,
                                                   long* size, gid_t** groups, long limit,
                                                   int* error) {
  if (strcmp(user, kMember) != 0) return NSS_STATUS_NOTFOUND;
  if (*start == *size) {
    if (limit > 0 && *size >= limit) return NSS_STATUS_SUCCESS;
    const long grown = *size * 2 + 1;
    auto* more = static_cast<gid_t*>(realloc(*groups, grown * sizeof(gid_t)));
    if (more == nullptr) {
      *error = ENOMEM;
      return NSS_STATUS_TRYAGAIN;
    }
    *groups = more;
    *size = grown;
  }
  (*groups)[(*start)++] = kGid;
  return NSS_STATUS_SUCCESS;
}
