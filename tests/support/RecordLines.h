// RecordLines: a record sink that keeps each delivered record as one line of text, which the OnValue
// of a subclass builds in `current_` as it renders the values its test compares; the part of a record
// that is dropped is forgotten. For the tests that compare whole tables record by record.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/DezHost.h"

namespace deztest {

class RecordLines : public dezhost::RecordSink {
 public:
  bool OnRecordEnd() override {
    records.push_back(std::move(current_));
    current_.clear();
    return true;
  }
  void OnRecordDropped() override { current_.clear(); }

  std::vector<std::string> records;  // one line per delivered record

 protected:
  std::string current_;  // the record being delivered
};

}  // namespace deztest
