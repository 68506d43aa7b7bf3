# Makes the development signing material in the build tree at configure time, once:
#   ca.pem / ca.key          the development CA (V5_UPDATE_TRUST_ANCHOR points at ca.pem)
#   signer.pem / signer.key  code-signing certificate for V5_UPDATE_PUBLISHER under that CA
#   other.pem / other.key    code-signing certificate for "Other Publisher" under that CA
#   rogue-ca.pem, rogue.pem / rogue.key  a CA nobody trusts and a signer under it that
#                            claims V5_UPDATE_PUBLISHER
# Keys are generated here and never committed.
find_program(V5_OPENSSL_EXECUTABLE openssl REQUIRED)
set(_dir "${V5_DEV_CA_DIR}")
file(MAKE_DIRECTORY "${_dir}")

function(_v5_openssl)
  execute_process(COMMAND ${V5_OPENSSL_EXECUTABLE} ${ARGN}
    WORKING_DIRECTORY "${_dir}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${_err}")
  endif()
endfunction()

function(_v5_ca name cn)
  _v5_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
    -keyout ${name}.key -out ${name}.pem -days 3650 -subj "/CN=${cn}"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
endfunction()

function(_v5_signer name cn ca serial)
  _v5_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
    -keyout ${name}.key -out ${name}.csr -subj "/CN=${cn}")
  _v5_openssl(x509 -req -in ${name}.csr -CA ${ca}.pem -CAkey ${ca}.key -set_serial ${serial}
    -days 3650 -out ${name}.pem -extfile signer.ext)
  file(REMOVE "${_dir}/${name}.csr")
endfunction()

if(NOT EXISTS "${_dir}/signer.pem" OR NOT EXISTS "${_dir}/rogue.pem")
  file(WRITE "${_dir}/signer.ext"
    "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
  _v5_ca(ca "Vorlan5 Development CA")
  _v5_signer(signer "${V5_UPDATE_PUBLISHER}" ca 101)
  _v5_signer(other "Other Publisher" ca 102)
  _v5_ca(rogue-ca "Rogue CA")
  _v5_signer(rogue "${V5_UPDATE_PUBLISHER}" rogue-ca 103)
  file(REMOVE "${_dir}/signer.ext")
endif()
