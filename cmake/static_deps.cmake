# An agent app starts vesk-mcp afresh for every session, and the dynamic loader was most of
# that start: ICU, libcrypto, Boost and libstdc++ bring thousands of symbol relocations and
# their own initialisers. With VESK_STATIC_DEPS their static archives (Debian ships them)
# are linked instead; only the pages a run touches are read, ICU's data included.

# Points an imported library, in every configuration it names, at an archive.
function(vesk_use_archive target archive)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${archive})
  get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
  if(configs)
    foreach(config ${configs})
      set_target_properties(${target} PROPERTIES IMPORTED_LOCATION_${config} ${archive})
    endforeach()
  endif()
endfunction()

if(VESK_STATIC_DEPS)
  # The archives are looked up under names of their own: a build folder configured before
  # still has the shared objects in FindICU's and FindOpenSSL's cache.
  foreach(part uc i18n data)
    find_library(VESK_ICU_${part}_ARCHIVE NAMES libicu${part}.a REQUIRED)
    vesk_use_archive(ICU::${part} ${VESK_ICU_${part}_ARCHIVE})
  endforeach()
  find_library(VESK_CRYPTO_ARCHIVE NAMES libcrypto.a REQUIRED)
  vesk_use_archive(OpenSSL::Crypto ${VESK_CRYPTO_ARCHIVE})

  # What the shared objects named themselves, archives leave to the link line.
  set_property(TARGET ICU::i18n APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::uc)
  set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               ICU::data ${CMAKE_DL_LIBS} Threads::Threads)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               ${CMAKE_DL_LIBS} Threads::Threads)
endif()

# vesk_static_runtime(<executables...>)
# Links libstdc++ and libgcc into executables that load no other C++ shared object (a second
# runtime beside a shared one would split its state). Sanitizer builds keep the shared runtime:
# AddressSanitizer intercepts exception throwing there.
function(vesk_static_runtime)
  if(NOT VESK_STATIC_DEPS OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endforeach()
endfunction()
