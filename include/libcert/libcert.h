// libcert.h includes every public header of libcert and of the platform
// layer and certificate toolkit it stands on.
#pragma once

#include "platform/critical_section.h"
#include "platform/cstring.h"
#include "platform/exception.h"
#include "platform/file_search.h"
#include "platform/files.h"
#include "platform/growable_buffer.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resource_dll.h"
#include "platform/secure.h"
#include "platform/ssl/certificate.h"
#include "platform/ssl/certificate_info.h"
#include "platform/ssl/key_pair.h"
#include "platform/ssl/key_writer.h"
#include "platform/ssl/pem_data.h"
#include "platform/timestamp.h"
#include "platform/util.h"
