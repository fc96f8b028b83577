// What the integration hub asks of every application: readiness, health,
// descriptive metadata and the capabilities manifest.
#pragma once

#include "text/json.hpp"

namespace tq {

// The manifest of "<resources>/.tq-admin/capabilities.json" when that file holds
// a non-empty JSON object, else the built-in default. Read on every call, so an
// edited file takes effect without a restart.
Json load_capabilities_manifest();
Json default_capabilities_manifest();

// Endpoint name → path, in the order the hub lists them.
Json supported_integration_endpoints();

// Body of GET /health/ready: template present and holding every placeholder.
Json build_readiness_payload();
Json build_integration_health_payload();
// The metadata body has no `ok`; the capabilities body has.
Json build_integration_metadata_payload();
Json build_integration_capabilities_payload();

}  // namespace tq
