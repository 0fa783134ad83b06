#pragma once

#include "model/LstmPaths.h"

#include <gtest/gtest.h>

#include <string>

/** Runs a parameterised engine suite once per path this machine supports, each instance named
    after its path (".../sse2", ".../avx2"). */
#define NVX30D_INSTANTIATE_ON_EVERY_LSTM_PATH(suite)                                                         \
    INSTANTIATE_TEST_SUITE_P (Paths, suite, testing::ValuesIn (nvx30d::model::supportedLstmPaths()),         \
                              nvx30d::model::test::lstmPathTestName)

namespace nvx30d::model::test
{
inline std::string lstmPathTestName (const testing::TestParamInfo<LstmPath>& path)
{
    return lstmKernels (path.param).name;
}
} // namespace nvx30d::model::test
