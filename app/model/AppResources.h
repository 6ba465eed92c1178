#pragma once

#include "app/model/ResourceNames.h"
#include "platform/osfontfile/Font.h"
#include "platform/osgraphics/BitmapFactoryInt.h"
#include "platform/osgraphics/Image.h"
#include "runtime/Ref.h"
#include "runtime/String.h"
#include "runtime/TList.h"

#include <cstdint>

// The application's process-wide resources: the product information texts, the
// language, the text catalogue, the fonts and the images of the boot medium. They
// are loaded once at start-up, before any window exists, and only read afterwards.

using ImageList = TList<Ref<Image>>;
using LineList = TList<Ref<String>>;

// Element n of the product information texts (read from their embedded file on
// first use); empty past the end or when the file is missing.
Ref<String> productText(uint32_t n);

// The language of the installation: languageOf (product text 12).
Ref<String> selectLanguage();
// "en" when the text contains "English", else "it" when it contains "italian",
// else "de" (also without a text).
Ref<String> languageOf(Ref<String> installedLanguage);

// Loads the logo, the fonts, the images, the animations and the catalogue (which
// becomes the global one). Always true: what cannot be loaded stays empty.
bool loadResources();
// The same with the images made by the given factory (tests, other servers).
bool loadResources(Ref<BitmapFactoryInt> bitmaps);

// The first image of an embedded GIF file; empty when it cannot be read.
Ref<Image> loadImage(Ref<String> fileName);
Ref<Image> loadImage(Ref<String> fileName, Ref<BitmapFactoryInt> bitmaps);
// Every image of an embedded GIF file, in order; an empty list when it cannot be read.
Ref<ImageList> loadImages(Ref<String> fileName);
Ref<ImageList> loadImages(Ref<String> fileName, Ref<BitmapFactoryInt> bitmaps);

// The lines of an embedded text file (CR LF line ends), without their line ends;
// an empty list when the file cannot be opened.
Ref<LineList> readEmbeddedLines(Ref<String> fileName);

// Drops everything loaded (the product texts and the global catalogue included),
// so that the next use loads afresh.
void releaseResources();

// What loadResources loaded (empty before, or when the file could not be loaded).
Ref<Image> appImage(AppImage image);
Ref<ImageList> appAnimation(AppAnimation animation);
Ref<Font> appFont(AppFont font);
