/*
 * Gives the error's text as stored, without adding its kind.
 */
#include "app/apply/names/name_look_error.h"

namespace brisvale::app {

std::string display_name_look_error(const NameLookError& error) { return error.text; }

}  // namespace brisvale::app
