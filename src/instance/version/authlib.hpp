#pragma once

// The authlib-injector agent the launcher pins: a Java agent that points the game's sign-in at an
// account provider's own server. Instances store a copy of this record and launch passes the jar
// to Java as "-javaagent:<jar>=<server URL>".

#include "instance/version/library.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// The pinned release 1.2.8 as a library with only an artifact download. Built once; every call
// returns an independent copy of the same record.
Library pinned_authlib_injector_library();
// The same record with the release fetched from `host` (scheme, host and port) instead of its
// public one, which gives the record above.
Library pinned_authlib_injector_library(const utils::Url& host);

}  // namespace tarvin::instance
