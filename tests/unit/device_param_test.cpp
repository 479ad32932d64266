// Device parameter values as the device information rows show them.
#include <gtest/gtest.h>

#include "devices/device_info.h"

namespace varnel {
namespace {

struct ParamCase {
    int n;
    int32_t value;
    const char* shown;
};

TEST(DeviceParams, EachDecodingWithItsEdges) {
    const ParamCase cases[] = {
        {1, 10, "10"},           {2, 254, "254"},        {3, 0, "English"},       {3, 1, "Chinese"},
        {3, 2, "Koreaמ"},        {3, 5, ""},             {3, -1, ""},             {4, 0, "0 Minutes"},
        {4, 30, "30 Minutes"},   {9, 1, "1200 bps"},     {9, 3, "9600 bps"},      {9, 7, "115200 bps"},
        {9, 0, ""},              {9, 8, ""},             {10, 0, "No"},           {10, 1, "Even"},
        {10, 2, "Odd"},          {10, 3, ""},            {11, 0, "1"},            {11, 1, "2"},
        {11, 2147483647, "2147483648"},                  {12, 0, " /"},           {12, 1, " -"},
        {12, 2, "2"},            {13, 0, "NO"},          {13, 1, "YES"},          {13, 2, ""},
        {14, 1, "YES"},          {14, 2, "2"},           {15, 7, ""},             {16, 0, "NO"},
        {25, 0, "NO"},           {25, 9, "9"},           {26, 1, "YES"},          {28, 3, "3"},
        {30, -4, "-4"},          {35, 1, "YES"},         {35, 2, ""},             {34, 2, "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceParamValue(c.n, c.value), c.shown) << c.n << "=" << c.value;
}

TEST(DeviceParams, LabelsAsTheTerminalDocumentationSpellsThem) {
    EXPECT_EQ(DeviceParamLabel(1), "Max Number Of Managers");
    EXPECT_EQ(DeviceParamLabel(6), "Max num of Attedance alarm");
    EXPECT_EQ(DeviceParamLabel(27), "Number of personsto unlock");
    EXPECT_EQ(DeviceParamLabel(28), "Card Varification");
    EXPECT_EQ(DeviceParamLabel(35), "1:1 Matching");
    EXPECT_EQ(DeviceParamLabel(0), "");
    EXPECT_EQ(DeviceParamLabel(36), "");
}

}  // namespace
}  // namespace varnel
