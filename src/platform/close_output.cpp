#include "platform/copy_over.hpp"
#include "platform/rename_over.hpp"

namespace platform {

bool close_output(output_file& out, close_action action)
{
    switch (out.kind) {
    case output_kind::plain:
        return close(out.file) && action == close_action::commit;
    case output_kind::rename_over:
        return finish_rename_over(out, action);
    case output_kind::copy_over:
        return finish_copy_over(out, action);
    }
    return false;
}

}  // namespace platform
