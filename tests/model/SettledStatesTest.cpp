#include "model/RT_LSTM.h"
#include "model/StateSettling.h"
#include "processor/ModelSet.h"
#include "processor/SettledStateTable.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
using nvx30d::model::LstmState;

float largestDifference (const LstmState& a, const LstmState& b)
{
    float largest = 0.0f;
    for (int i = 0; i < nvx30d::model::lstmHiddenSize; ++i)
        largest =
            std::max ({largest, std::abs (a.hidden[i] - b.hidden[i]), std::abs (a.cell[i] - b.cell[i])});
    return largest;
}

bool isSame (const LstmState& a, const LstmState& b)
{
    return std::equal (std::begin (a.hidden), std::end (a.hidden), std::begin (b.hidden)) &&
           std::equal (std::begin (a.cell), std::end (a.cell), std::begin (b.cell));
}

// The table the build wrote holds every shipped document, with the states this build settles
// the document to now (up to the roundings of another engine path), so it is neither stale nor
// made by different settling; and the model set starts its copies, and a new processor's first
// model, from exactly those states.
TEST (SettledStates, TheBuiltTableHoldsEveryShippedModelAsSettledNow)
{
    nvx30d::processor::ModelSet::Documents documents;
    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
        documents[static_cast<size_t> (modelIndex)] = resources::modelDocument (modelIndex);
    const auto set = nvx30d::processor::ModelSet::parse (documents);

    for (int modelIndex = 0; modelIndex < resources::numModels; ++modelIndex)
    {
        SCOPED_TRACE (testing::Message() << "model index " << modelIndex);
        const auto& document = documents[static_cast<size_t> (modelIndex)];
        const auto* built = nvx30d::processor::findBuiltSettledStates (document.data, document.size);
        const auto* settled = set->findSettled (modelIndex);
        ASSERT_NE (built, nullptr);
        ASSERT_NE (settled, nullptr);
        const auto now = nvx30d::model::settleModel (*set->find (modelIndex));
        EXPECT_LT (largestDifference (built->start, now.start), 1e-3f);
        EXPECT_TRUE (isSame (set->find (modelIndex)->getState(), built->start));
        for (int level = 0; level < nvx30d::model::numSettledLevels; ++level)
        {
            const auto& builtState = built->levels[static_cast<size_t> (level)];
            EXPECT_LT (largestDifference (builtState, now.levels[static_cast<size_t> (level)]), 1e-3f)
                << "level " << level;
            const float levelDb = nvx30d::model::lowestSettledLevelDb +
                                  static_cast<float> (level) * nvx30d::model::settledLevelStepDb;
            const auto& copy = settled->nearest (std::pow (10.0f, levelDb / 20.0f));
            EXPECT_TRUE (isSame (copy.getState(), builtState)) << "level " << level;
        }
    }
}
} // namespace
