// The pictures are compiled in and drawn at run time: each must be there,
// draw something at the size asked for, and reach the controls that show it.
#include "util/widgets/artwork.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

namespace {

// Counts pixels with any alpha, to show that a picture actually drew something and was not just
// sized; a fully transparent pixmap gives 0.
int opaquePixels(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 0;
  return n;
}

TEST(Artwork, EveryPictureDrawsAtTheSizeAskedFor) {
  // Every name the windows ask for must be listed, and every listed picture, not only those, must
  // then draw.
  const QStringList names = msm::art::names();
  // The pictures the windows ask for by name.
  for (const char* wanted : {"backdrop",       "backdrop_paused",
                             "pipe_end",       "pause",
                             "pause_pressed",  "db9",
                             "timestamp_off",  "timestamp_on",
                             "clear",          "macro",
                             "maximize",       "restore",
                             "update",         "capture",
                             "settle",         "line_settings",
                             "monitor_tag",    "preset_hex",
                             "preset_dec",     "preset_ascii1",
                             "preset_ascii2",  "preset_ascii3",
                             "preset_vektal",  "preset_bin",
                             "preset_clear",   "preset_default",
                             "save_config",    "search_ascii",
                             "label_ascii",    "label_text",
                             "padlock_closed", "padlock_open",
                             "question",       "question_support",
                             "manual_pdf"})
    EXPECT_TRUE(names.contains(wanted)) << wanted;
  for (const QString& name : names) {
    const QPixmap p = msm::art::picture(name, QSize(40, 30));
    ASSERT_FALSE(p.isNull()) << name.toStdString();
    // Dividing by devicePixelRatio gives the size in device-independent pixels, so the check holds
    // on dense screens where the pixmap has more real pixels.
    EXPECT_EQ(p.size() / p.devicePixelRatio(), QSize(40, 30)) << name.toStdString();
    // At 40×30 there are 1200 pixels; more than 20 opaque ones rules out a blank or nearly blank
    // picture.
    EXPECT_GT(opaquePixels(p), 20) << name.toStdString();
  }
  // An unknown name gives a null pixmap.
  EXPECT_TRUE(msm::art::picture("no such picture", QSize(10, 10)).isNull());
}

TEST(Artwork, AFaceReplacesTheCaptionAndKeepsItForAssistiveTools) {
  QPushButton button("HEX");
  button.resize(51, 16);
  // The face takes the place of the "HEX" caption, and the caption moves to accessibleName. The
  // icon is 47×12, which is the 51×16 button less 4 pixels each way.
  msm::art::setFace(&button, "preset_hex");
  EXPECT_TRUE(button.text().isEmpty());
  EXPECT_EQ(button.accessibleName(), "HEX");
  EXPECT_FALSE(button.icon().isNull());
  EXPECT_EQ(button.iconSize(), QSize(47, 12));

  QLabel label;
  label.resize(39, 18);
  msm::art::setPicture(&label, "label_ascii");
  // The picture is drawn at the label's own size, 39×18, measured in device-independent pixels.
  EXPECT_EQ(label.pixmap().size() / label.pixmap().devicePixelRatio(), QSize(39, 18));
}

}  // namespace
