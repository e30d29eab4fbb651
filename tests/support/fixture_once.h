// Fixtures made at test time by outside tools. CTest runs many test processes at once, so the
// first one to ask makes the fixture under a lock and the others wait for it and reuse it.
#pragma once

#include <string>

// Runs `Script DIR` (DIR = RL_TEST_TMP/Name) once per build tree, under a lock, and again when a
// file beside the script has changed since; the folder counts as made when the script succeeded.
// Answers DIR, or an empty text when the script failed.
std::string MakeFixtureOnce(const std::string& Name, const std::string& Script);
