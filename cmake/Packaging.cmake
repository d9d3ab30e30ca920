# `make package` (cpack -G DEB): two Debian packages from one build, one per
# install component. `wallet` is the window with its menu entry and icon;
# `backend` is the internet-facing server with its systemd unit, which a
# desktop that installs the wallet has no use for. Each package's dependencies
# are worked out by dpkg-shlibdeps from the libraries its own program links,
# so they follow whatever the build machine's Debian release calls them; the
# packages listed below are needed at run time without being linked.
set(WALLET_DEB_RELEASE 1)
set(wallet_deb_version ${PROJECT_VERSION}-${WALLET_DEB_RELEASE})
set(wallet_deb_components backend)
if(WALLET_GUI)
  list(PREPEND wallet_deb_components wallet)
endif()
set(wallet_pkg_wallet torvale-wallet)
set(wallet_pkg_backend torvale-wallet-backend)

# The changelog's newest entry names the version the packages carry; a release
# that bumps one without the other would ship a changelog that lies.
file(STRINGS ${PROJECT_SOURCE_DIR}/dist/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^torvale-wallet \\(${wallet_deb_version}\\) ")
  message(FATAL_ERROR "dist/debian/changelog starts with \"${changelog_head}\", "
                      "not an entry for version ${wallet_deb_version}")
endif()

# Debian keeps manual pages and changelogs compressed with gzip -9n (no name
# or time stamp inside, so the same sources give the same bytes).
set(wallet_doc_build ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${wallet_doc_build})
set(wallet_gzipped)
function(wallet_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(wallet_gzipped ${wallet_gzipped} ${output} PARENT_SCOPE)
endfunction()

wallet_gzip(${PROJECT_SOURCE_DIR}/dist/debian/changelog ${wallet_doc_build}/changelog.Debian.gz)
wallet_gzip(${PROJECT_SOURCE_DIR}/dist/man/wallet_backend.8 ${wallet_doc_build}/wallet_backend.8.gz)
install(FILES ${wallet_doc_build}/wallet_backend.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT backend)
if(WALLET_GUI)
  wallet_gzip(${PROJECT_SOURCE_DIR}/dist/man/torvale_wallet.1 ${wallet_doc_build}/torvale_wallet.1.gz)
  install(FILES ${wallet_doc_build}/torvale_wallet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT wallet)
endif()
add_custom_target(packaging_docs ALL DEPENDS ${wallet_gzipped})

# Each package carries its own copyright and changelog, and the lintian
# overrides the README explains, under its own name.
foreach(component IN LISTS wallet_deb_components)
  set(package ${wallet_pkg_${component}})
  install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/copyright ${wallet_doc_build}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/dist/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvale-wallet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Torvale)
set(CPACK_PACKAGE_CONTACT "Torvale <wallet@torvale.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Control files 0644 whatever the packer's umask. Folders take theirs from the
# umask (CMake creates them with mkdir alone), so the packer sets umask 022.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${wallet_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${WALLET_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE torvale-wallet)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Descriptions: the synopsis line, then the extended text already wrapped
# (CPack indents each line by one space and turns an empty one into " .").
set(CPACK_DEBIAN_WALLET_PACKAGE_NAME ${wallet_pkg_wallet})
set(CPACK_DEBIAN_WALLET_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_WALLET_DESCRIPTION
    "non-custodial Bitcoin wallet for the desktop, in Spanish
Torvale Wallet keeps one BIP-84 account (native SegWit, bc1q addresses) on
the main Bitcoin network for one user. It creates or restores a BIP-39 seed
phrase and keeps it sealed under a local password (scrypt and AES-256-GCM).
Keys are derived and used only on this computer.

It shows the balance, a receive address with its QR code and the history,
learnt from the Torvale wallet backend or a public Esplora explorer, and
pays: coins are checked against their transactions, the payment is signed
locally, shown in full for confirmation and handed to the backend.")
# ca-certificates: every service is reached over verified https. The window
# needs a Qt platform plugin, which the Qt libraries only recommend.
set(CPACK_DEBIAN_WALLET_PACKAGE_DEPENDS "ca-certificates, qt6-qpa-plugins")
# Spanish for Qt's own buttons (Aceptar, Cancelar) in the dialogs.
set(CPACK_DEBIAN_WALLET_PACKAGE_RECOMMENDS qt6-translations-l10n)

set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME ${wallet_pkg_backend})
set(CPACK_DEBIAN_BACKEND_PACKAGE_SECTION net)
set(CPACK_DEBIAN_BACKEND_DESCRIPTION
    "server that answers Torvale Wallet clients
wallet_backend serves the HTTP interface the Torvale Wallet desktop program
asks for address reports, fee estimates and transaction broadcast, on top of
a block explorer with the Esplora REST interface. It keeps no state, is
meant to run behind a TLS reverse proxy on the same host, and treats every
request as hostile: bodies, connections, queued work and memory are bounded.

The package ships a systemd unit, wallet_backend.service, which installing
the package neither enables nor starts; and, for several instances behind
HAProxy sharing one Redis, a template unit, wallet_backend@.service, with
example configurations for both.")
# Its upstream is reached over verified https.
set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS ca-certificates)
# Several instances share a Redis and stand behind HAProxy; one needs neither.
set(CPACK_DEBIAN_BACKEND_PACKAGE_SUGGESTS "redis-server, haproxy")
include(CPack)
