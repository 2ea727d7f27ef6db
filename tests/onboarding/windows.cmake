# The onboarding tests of the Windows edition, run under Wine: those that
# need no sshd and no Linux child. The key-pair, login, remote-script and
# records tests check POSIX modes or run POSIX children; the scripted server
# needs libssh's server side, which the Windows build leaves out.
tolm_test(onboarding_test
  SOURCES alias_test.cpp hostblock_test.cpp probe_test.cpp
  LIBS tolm_onboarding tolm_platform tolm_fixtures
  LABELS "onboarding;unit")
tolm_test(add_test
  SOURCES add_test.cpp
  LIBS tolm_onboarding tolm_platform tolm_fixtures
  LABELS "onboarding;unit")
