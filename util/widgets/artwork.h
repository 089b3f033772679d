#pragma once
// The program's pictures: SVG files compiled in as resources (util/widgets/art),
// drawn at the size of the control that shows them, sharp on any screen.
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;

namespace msm::art {

// Every picture there is, by name (the file name without ".svg").
QStringList names();
// The picture of that name drawn at size (logical pixels) for the screen's
// pixel ratio; a null pixmap when there is no such picture.
QPixmap picture(const QString& name, const QSize& size);
// Shows the picture on a label at the label's own size.
void setPicture(QLabel* label, const QString& name);
// Makes the picture the face of a button: it fills the inside of the frame,
// and the caption the face shows moves to the accessible name.
void setFace(QAbstractButton* button, const QString& name);

}  // namespace msm::art
