// Linked with the generated asset table: the one function that produces the
// context of this build.
#include "context/app_context.h"

namespace tavrin::context {

Result<AppContext> generate_context() { return make_context(embedded_assets()); }

}  // namespace tavrin::context
