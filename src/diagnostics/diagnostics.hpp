// Diagnostics: the event store and crash event, the files with their writer,
// and the operating-system version probe.
#pragma once

#include "diagnostics/diag_files.hpp"     // IWYU pragma: export
#include "diagnostics/diag_store.hpp"     // IWYU pragma: export
#include "diagnostics/version_probe.hpp"  // IWYU pragma: export
