// The bound on predicted angles that the scan checks its queries against: every predicted
// angle within it has a bin against every observed angle a template can hold, and the
// first beyond it has none against some.
#include <gtest/gtest.h>

#include "score/pair_score.h"

TEST(AngleBins, PredictionsWithinTheBoundHaveABinAgainstEveryTemplateAngle) {
    for (int predicted : {-max_binned_prediction, 0, max_binned_prediction})
        for (int observed = -180; observed <= 180; observed++)
            EXPECT_NE(angle_bin(predicted, observed), beyond_bins) << predicted << " " << observed;
    EXPECT_EQ(angle_bin(max_binned_prediction + 1, -180), beyond_bins);
    EXPECT_EQ(angle_bin(-max_binned_prediction - 1, 180), beyond_bins);
}
