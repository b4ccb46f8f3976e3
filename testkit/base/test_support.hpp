#pragma once

// The kit's small pieces at once: temporary folders, scoped variables, whole files, waits.

#include "testkit/base/files.hpp"
#include "testkit/base/guard_message.hpp"
#include "testkit/base/scoped_env.hpp"
#include "testkit/base/temp_dir.hpp"
#include "testkit/base/wait.hpp"
#include "testkit/figures/process_figures.hpp"
