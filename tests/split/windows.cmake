# The split routing tests of the Windows edition, run under Wine: those that
# need no sshd, no microsocks, no HTTPS fixture and no Chromium. Left out as
# well: the records, extension-writing and launch tests, which check POSIX
# file modes; the extension folder, records and watch tests and the manager's,
# which do not pass on Windows yet (folder names with Chinese characters go
# through the ANSI code page in split/chrome; directory links, which Wine
# does not make; a Linux program as the separate browser).
tolm_test(splitcfg_test
  SOURCES config/addr_test.cpp config/geo_test.cpp config/names_test.cpp config/valid_test.cpp
  LIBS tolm_split_config
  LABELS "split;unit")
tolm_test(socks5_test SOURCES net/socks5_test.cpp LIBS tolm_split_net LABELS "split;unit")
tolm_test(relayalloc_test SOURCES net/relayalloc_test.cpp LIBS tolm_split_net LABELS "split;unit")
tolm_test(sparehop_test
  SOURCES net/sparehop_test.cpp
  LIBS tolm_split_net tolm_fixtures
  LABELS "split;socks")
tolm_test(landinghop_test
  SOURCES net/landinghop_test.cpp
  LIBS tolm_split_net tolm_fixtures
  LABELS "split;unit")
tolm_test(exitrules_test
  SOURCES exit/exitrules_test.cpp
  LIBS tolm_split_exit tolm_fixtures
  LABELS "split;unit")
tolm_test(friendlyerr_test SOURCES exit/friendlyerr_test.cpp LIBS tolm_split_exit
  LABELS "split;unit")
tolm_test(splitext_test
  SOURCES chrome/profiles_test.cpp
  LIBS tolm_split_chrome tolm_fixtures
  LABELS "split;unit")
tolm_test(splitlines_test
  SOURCES lines/lines_test.cpp lines/proxy_test.cpp lines/proxysave_test.cpp
  LIBS tolm_split_lines tolm_fixtures
  LABELS "split;unit")
tolm_test(splitflow_test SOURCES manager/flow_test.cpp LIBS tolm_split_manager
  LABELS "split;unit")
tolm_test(pagefns_test SOURCES page/html_test.cpp LIBS tolm_split_page LABELS "split;unit")
tolm_test(installsplit_test
  SOURCES page/install_test.cpp
  LIBS tolm_split_page tolm_fixtures
  LABELS "split;unit")
