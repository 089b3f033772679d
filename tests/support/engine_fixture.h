#pragma once
// The engine with no window: started in a scratch folder as the program
// starts it, with a pty "device" linked there as COM1, an "application"
// opening ./COM10, and a recorder standing where the display would.
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "pty_fixture.h"

namespace msmtest {

// What a display would have been given: each chunk with what recording
// made of it, rendered through the table it passed with.
struct Recorded {
  msm::Direction direction;
  std::string stamp;
  std::string bytes;
  std::string rendered;  // stamp + bytes through the chunk's table
  uint32_t colour;       // the application colour in force
  double limit;
  bool capturing;
};

class EngineFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    app.reset();
    engine.reset();
  }

  // The start-up's part that concerns the engine.
  void start() {
    app.reset();
    engine.reset();
    records.clear();
    engine = std::make_unique<msm::Engine>();
    QObject::connect(engine.get(), &msm::Engine::recorded, [this](const msm::RecordedBatch& batch) {
      for (const msm::RecordedChunk& c : batch.chunks) {
        std::string rendered = c.stamp;
        msm::renderChunk(rendered, *c.settings->table, batch.bytes(c));
        records.push_back({c.direction, c.stamp, std::string(batch.bytes(c)), rendered,
                           c.settings->applicationColour, c.settings->displayLimit, c.settings->capturing});
      }
    });
    QObject::connect(engine.get(), &msm::Engine::displayCleared, [this] { clearedAt = records.size(); });
    QObject::connect(engine.get(), &msm::Engine::saveRequested, [this] { ++saves; });
    using F = msm::Engine::Field;
    engine->setWorkingFolder(folder.path());
    engine->setPanelText(F::VirtualName, "COM10");
    engine->openVirtualPort();
    engine->setPanelText(F::StopBits, "1");
    engine->applyPanel();
    engine->startForwarding();
    engine->restartStampClock();
  }

  // The application opens the virtual port and the engine notices.
  void connectApp() {
    app = std::make_unique<PtyApp>(folder.file("COM10"));
    ASSERT_TRUE(app->isOpen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->status(1).caption == "PORT OPEN"; }, 10000));
  }

  // Everything recorded since the last clear, as a display would show it.
  std::string shown() const {
    std::string all;
    for (size_t i = clearedAt; i < records.size(); ++i) all += records[i].rendered;
    return all;
  }
  // The deadline only bounds a failing wait: a busy machine may take seconds.
  bool shows(const std::string& text, int ms = 10000) {
    return QTest::qWaitFor([&] { return shown() == text; }, ms);
  }

  ScratchFolder folder;
  PtyDevice device{folder.path(), 1};
  std::unique_ptr<msm::Engine> engine;
  std::unique_ptr<PtyApp> app;
  std::vector<Recorded> records;
  size_t clearedAt = 0;
  int saves = 0;
};

}  // namespace msmtest
