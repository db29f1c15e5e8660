# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local     # from source
#   cd build && cpack -G DEB                        # cfgctl_<version>-1_<arch>.deb
#
# Everything lands under the GNU directory names: the binary in bin/, the man page in
# share/man/man1/, the bash completion in share/bash-completion/completions/ and the
# examples in share/doc/cfgctl/examples/.
include(GNUInstallDirs)

install(TARGETS cfgctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Man pages go compressed, as Debian ships them; man(1) reads both forms.
find_program(CFGCTL_GZIP gzip REQUIRED)
set(cfgctl_man_gz ${PROJECT_BINARY_DIR}/doc/cfgctl.1.gz)
add_custom_command(OUTPUT ${cfgctl_man_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${CFGCTL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/cfgctl.1 > ${cfgctl_man_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/cfgctl.1
  COMMENT "Compressing the cfgctl(1) man page"
  VERBATIM)
add_custom_target(cfgctl_man ALL DEPENDS ${cfgctl_man_gz})
install(FILES ${cfgctl_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The bash completion, its subcommand words taken from the command table.
add_executable(make_completion tools/make_completion.cpp)
target_link_libraries(make_completion PRIVATE cfgctl_cli)
set(cfgctl_completion ${PROJECT_BINARY_DIR}/completion/cfgctl)
add_custom_command(OUTPUT ${cfgctl_completion}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/completion
  COMMAND make_completion ${PROJECT_SOURCE_DIR}/completion/cfgctl.in ${cfgctl_completion}
  DEPENDS make_completion ${PROJECT_SOURCE_DIR}/completion/cfgctl.in
  COMMENT "Writing the bash completion"
  VERBATIM)
add_custom_target(cfgctl_completion ALL DEPENDS ${cfgctl_completion})
install(FILES ${cfgctl_completion}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file and the changelog, where Debian keeps them: the changelog compressed.
set(cfgctl_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${cfgctl_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${CFGCTL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${cfgctl_changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(cfgctl_changelog ALL DEPENDS ${cfgctl_changelog_gz})
install(FILES ${cfgctl_changelog_gz} ${PROJECT_SOURCE_DIR}/packaging/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/app.conf ${PROJECT_SOURCE_DIR}/examples/settings.json
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The Debian package. Its dependencies are worked out from the binary by dpkg-shlibdeps
# (package dpkg-dev), plus libssl3, zlib1g and libnghttp2-14 by name: the binary opens
# libssl.so.3, libcrypto.so.3, libz.so.1 and libnghttp2.so.14 with dlopen on first need, which
# the shared-library scan cannot see. (zlib1g's and libnghttp2-14's lower bounds are the ones
# their own shlibs files give.) etcd itself is only
# suggested, since the cluster is usually elsewhere, and so is bash-completion, which loads the
# completion script.
set(CFGCTL_MAINTAINER "cfgctl maintainers <maintainers@users.noreply.c-seed-e3972026.example>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cfgctl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${CFGCTL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write and read application settings in an etcd cluster")
set(CPACK_PACKAGE_DESCRIPTION "\
cfgctl is a small console tool for operators who keep application
configuration in an etcd cluster. It speaks the etcd v2 keys HTTP API or
etcd's v3 API (gRPC, or the JSON gateway with etcd_api = v3-gateway): it
writes one key (set), imports a whole nested JSON tree of settings
(set-from-file), reads a key or a tree back (get), exports a tree as JSON
(export), shows what an import would change (diff), makes a tree equal to a
file with guarded writes (apply), removes a key or a tree (rm), lists a
tree's changes (history) and brings it back to a past revision (restore) on
v3, re-encrypts stored values under a new key (rekey), and copies a v2 tree
into the v3 key space for the move off v2 (migrate).

Settings come from ./app.conf in the working directory. With an encryption
key configured, values are stored encrypted (AES-ECB as before, or
authenticated AES-GCM with encrypt_mode = gcm, older keys kept for reading
during a rotation) and decrypted when read. Secured clusters are reached over
TLS with trusted CAs and client certificates, and with etcd's own users.
Output for scripts (-json), the version (-version), failovers reported (-v),
and colour and a progress line on a terminal.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libssl3 (>= 3.0.0), zlib1g (>= 1:1.2.3.3.dfsg-1), libnghttp2-14 (>= 1.52.0)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "etcd-client, etcd-server, bash-completion")
include(CPack)
