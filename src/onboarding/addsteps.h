// The steps of one add as the dialog polls them, and the outcome of an add.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tolm::onboarding {

// One step: Key and Title from the fixed table; State is "wait", "run", "ok",
// "fail" or "skip".
struct addStep {
  std::string Key;    // "key"
  std::string Title;  // "title"
  std::string State;  // "state"
  std::string Note;   // "note", left out when empty

  bool operator==(const addStep&) const = default;
};

// Every step of an add, in order, all "wait".
std::vector<addStep> freshSteps();

struct addOutcome {
  bool OK = false;                 // "ok"
  std::string Alias;               // "alias"
  std::string Name;                // "name"
  std::vector<std::string> IPs;    // "ips"
  std::string CC;                  // "cc"
  std::string Place;               // "place"
  std::vector<std::string> Notes;  // "notes", in the order they arose
  std::string Error;               // "error"
  std::string Next;                // "next"
  std::string Undo;                // "undo": what was undone on this computer
  std::string Remote;              // "remote": what was undone, or left, on the server
  std::vector<addStep> Steps;      // "steps"
};

// Empty fields other than ok and steps are left out.
void to_json(json& j, const addStep& s);
void to_json(json& j, const addOutcome& o);

// An outcome that is only an error.
addOutcome failedOutcome(std::string error, std::string next = {});

}  // namespace tolm::onboarding
