#pragma once

#include <cstdint>

// The embedded files of the boot medium that the application reads at start-up.
// Each list is the one place that names its files: the loader walks it in order,
// the code reaches a file by its identifier, and a test checks that the build puts
// every file into the boot medium.

// Single images (the first image of the file), in loading order.
#define APP_IMAGE_LIST(X)                                                                                              \
    X(logo, "korvane.logo.gif")                                                                                        \
    X(dummyIcon, "dummyicon.gif")                                                                                      \
    X(optionsIcon, "opticon.gif")                                                                                      \
    X(optionsIconBig, "opticonbig.gif")                                                                                \
    X(arrow1, "arrow1.gif")                                                                                            \
    X(arrow2, "arrow2.gif")                                                                                            \
    X(arrow3, "arrow3.gif")                                                                                            \
    X(cycle32, "cycle32.gif")                                                                                          \
    X(harddisk16, "harddisk16.gif")                                                                                    \
    X(harddisk32, "harddisk32.gif")                                                                                    \
    X(harddisk64, "harddisk64x51.gif")                                                                                 \
    X(harddiskMulti64, "harddisk.mult.64x51.gif")                                                                      \
    X(harddiskGray64, "grayharddisk64x51.gif")                                                                         \
    X(harddiskMouse64, "harddisk64x51mouse.gif")                                                                       \
    X(image16, "image16.gif")                                                                                          \
    X(image32, "image32.gif")                                                                                          \
    X(image64, "image64x51.gif")                                                                                       \
    X(imageGray64, "grayimage64x51.gif")                                                                               \
    X(imageMouse64, "image64x51mouse.gif")                                                                             \
    X(partition16, "partition16.gif")                                                                                  \
    X(partition32, "partition32.gif")                                                                                  \
    X(partition64, "partition64x51.gif")                                                                               \
    X(partitionMulti64, "partition.mult.64x51.gif")                                                                    \
    X(partitionGray64, "graypartition64x51.gif")                                                                       \
    X(partitionMouse64, "partition64x51mouse.gif")                                                                     \
    X(helpButton, "bthelp.gif")                                                                                        \
    X(helpButtonMouse, "bthelp-m.gif")                                                                                 \
    X(helpButtonMousePressed, "bthelp-mp.gif")                                                                         \
    X(helpButtonPressed, "bthelp-p.gif")                                                                               \
    X(closeButton, "btclose.gif")                                                                                      \
    X(closeButtonMouse, "btclose-m.gif")                                                                               \
    X(closeButtonMousePressed, "btclose-mp.gif")                                                                       \
    X(closeButtonPressed, "btclose-p.gif")                                                                             \
    X(speedTestButton, "btspeedtest.gif")                                                                              \
    X(keenmoveOn, "korvane.keenmoveon.gif")                                                                            \
    X(keenmoveOff, "korvane.keenmoveoff.gif")                                                                          \
    X(keenmoveDisabled, "korvane.keenmovedisabled.gif")                                                                \
    X(windowIcon, "korvane.icon.16.aura.gif")                                                                          \
    X(arrowDriveDrive, "arrow_dd.gif")                                                                                 \
    X(arrowDrivePartition, "arrow_dp.gif")                                                                             \
    X(arrowDriveImage, "arrow_di.gif")                                                                                 \
    X(arrowPartitionDrive, "arrow_pd.gif")                                                                             \
    X(arrowPartitionPartition, "arrow_pp.gif")                                                                         \
    X(arrowPartitionImage, "arrow_pi.gif")                                                                             \
    X(arrowImageDrive, "arrow_id.gif")                                                                                 \
    X(arrowImagePartition, "arrow_ip.gif")                                                                             \
    X(format16, "format16.gif")

// Animations (every image of the file, in order).
#define APP_ANIMATION_LIST(X)                                                                                          \
    X(run, "run.gif")                                                                                                  \
    X(sheep, "korvane.sheep.ani.gif")

#define APP_FONT_LIST(X)                                                                                               \
    X(normal, "kvx_n7.fnt")                                                                                            \
    X(bold, "kvx_b7.fnt")                                                                                              \
    X(largeBold, "kvx_b13.fnt")

#define APP_RESOURCE_ENUM_ENTRY(name, file) name,

enum class AppImage : uint32_t { APP_IMAGE_LIST(APP_RESOURCE_ENUM_ENTRY) count };
enum class AppAnimation : uint32_t { APP_ANIMATION_LIST(APP_RESOURCE_ENUM_ENTRY) count };
enum class AppFont : uint32_t { APP_FONT_LIST(APP_RESOURCE_ENUM_ENTRY) count };

#undef APP_RESOURCE_ENUM_ENTRY

namespace AppFiles {
// The text catalogue (one section per text number, a key per language).
constexpr char const* catalogue = "korvane.i18n.txt";
// The product information texts, one a line (CR LF line ends).
constexpr char const* productTexts = "korvane.product.txt";
}
