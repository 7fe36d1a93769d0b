#include "platform/finish_output.hpp"

namespace platform {

bool close_output(output_file& out, close_action action)
{
    switch (out.kind) {
    case output_kind::plain:
        return close(out.file) && action == close_action::commit;
    case output_kind::replace:
        return finish_replacement(out, action);
    case output_kind::overwrite:
        return finish_overwrite(out, action);
    }
    return false;
}

}  // namespace platform
