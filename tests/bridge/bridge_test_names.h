// The same test sources run against several images, one executable each; the image's name goes
// into every suite name so that each test is named once across the whole test run.
#pragma once

#define BRIDGE_TEST_CAT2(a, b) a##_##b
#define BRIDGE_TEST_CAT(a, b) BRIDGE_TEST_CAT2(a, b)
// SUITE(RegisterTask) is RegisterTask_<image>.
#define BRIDGE_SUITE(name) BRIDGE_TEST_CAT(name, KORVAN_IMAGE)
// INSTANTIATE_TEST_SUITE_P pastes its suite name: this one expands BRIDGE_SUITE first.
#define BRIDGE_INSTANTIATE(prefix, suite, ...) INSTANTIATE_TEST_SUITE_P(prefix, suite, __VA_ARGS__)
