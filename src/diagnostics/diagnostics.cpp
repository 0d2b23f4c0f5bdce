/*
 * Defines an empty DiagStore whose creation, panic recording and flushing all do nothing.
 */
#include "diagnostics/diagnostics.hpp"

namespace zuli {

struct DiagStore {};

std::shared_ptr<DiagStore> make_diag_store() { return std::make_shared<DiagStore>(); }
void record_panic(const std::shared_ptr<DiagStore>&, std::string_view) {}
void flush_diagnostics(DiagStore&) {}

}  // namespace zuli
