// TOV_EXPORT marks a name that the platform library or libcert exports.
// Both libraries build with hidden visibility, so only names marked here
// reach callers.
#pragma once

#define TOV_EXPORT __attribute__((visibility("default")))
