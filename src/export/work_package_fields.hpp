// The work package field parser and month rules live in generation, where the
// section guarantees can reach them too; export code keeps including this name.
#pragma once

#include "generation/work_package_fields.hpp"
