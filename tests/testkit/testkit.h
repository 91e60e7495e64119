// Helpers shared by the tests. Each helper lives in a file of its own in this
// folder; this header only gathers them.
#pragma once
#include "testkit/recording_app.h"
#include "testkit/temp_dir.h"
#include "testkit/es256_verify.h"
#include "testkit/software_tpm.h"
