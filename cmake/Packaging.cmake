# `make package` (cpack -G DEB): one Debian package with everything
# `cmake --install` puts in place, installed under /usr. Its dependencies are
# worked out by dpkg-shlibdeps from the libraries the programs link, so they
# follow whatever the build machine's Debian release calls them; the
# packages below are needed at run time without being linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torvale-wallet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Torvale)
set(CPACK_PACKAGE_CONTACT "Torvale <wallet@torvale.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Monedero de bitcoin para el escritorio")
set(CPACK_PACKAGE_DESCRIPTION "Monedero de bitcoin no custodio: las claves se derivan y se usan solo en \
este equipo, guardadas bajo contraseña. Incluye wallet_backend, el servicio que lo atiende.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ca-certificates: every service is reached over verified https. The window
# needs a Qt platform plugin, which the Qt libraries only recommend.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
if(WALLET_GUI)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
  # Spanish for Qt's own buttons (Aceptar, Cancelar) in the dialogs.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
endif()
include(CPack)
