// Folders a test or benchmark needs at run time (sources, build tree, helper
// programs). They are looked up by name instead of being pasted into every
// command line, so two clones of the tree compile to the same objects and share
// one compiler cache. The table is generated per target by suite_path_definitions;
// a file that uses one of the names includes this header.
#pragma once

#ifdef __cplusplus
extern "C"
#endif
    const char*
    suite_test_path(const char* name);
