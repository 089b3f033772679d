#include <QApplication>

#include "tables/vazedev.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  VAZEDEV top;
  QObject::connect(&top, &VAZEDEV::ended, &app, &QCoreApplication::quit);
  top.load();
  return app.exec();
}
