/*
 * Joins the page's origin and the invoke prefix onto fixed directives; since the prefix ends in
 * "/", the connection source covers the paths below it.
 */
#include "app/shell/app_config.h"

namespace brisvale::app {

std::string content_security_policy(std::string_view origin) {
  std::string policy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ";
  policy += origin;
  policy += kInvokePathPrefix;
  return policy;
}

}  // namespace brisvale::app
