#pragma once
// The program's pictures, drawn from the SVG resources at every size a desktop asks for.
// Each is made once, so one picture is always the same icon (tests compare them).
#include <QIcon>
#include <QPixmap>
#include <QSize>

#include "shell/MainWindowPresentation.h"

namespace pictures {

const QIcon& Tray(TTrayPicture picture);
const QIcon& Status(TStatusPicture picture);
// The application's icon: the watching picture.
const QIcon& Application();
// The splash picture at the given size, for the screen's pixel ratio.
QPixmap Splash(const QSize& size, qreal devicePixelRatio);

}  // namespace pictures
