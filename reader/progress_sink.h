#pragma once

// Receives the percentage of a file extraction while it runs.
class ProgressSink {
public:
  virtual bool setProgress(int percent) = 0;

protected:
  ~ProgressSink() = default;
};
