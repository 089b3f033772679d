#include <QApplication>

#include "tables/vazedev.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  VAZEDEV top;
  top.load();
  return app.exec();
}
