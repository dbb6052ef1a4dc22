/*
 * Builds two unrelated certificate authorities in a temporary folder by running the openssl
 * command line, and hands out the paths of their files. Each authority signs a certificate for the
 * same local names, and the first signs an expired one as well. The steps depend on files left by
 * earlier ones: the configuration comes first, then the authorities, then the expired certificate,
 * which reuses the first authority's key and signing request. One static object owns the folder,
 * so the paths hold until the process exits.
 */
#include "support/test_ca.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tarnwick::test {

namespace fs = std::filesystem;

namespace {

// Elliptic-curve keys: a whole set takes a few tens of milliseconds, which
// matters because every test runs in its own process.
const char* const config = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, DNS:gitee.localhost, DNS:github.localhost, IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Single quotes keep spaces and dollar signs literal for the shell; the path itself must hold no
// single quote, which would end the quoting.
std::string quote(const fs::path& p)
{
    std::string quoted = "'";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

void openssl(const fs::path& dir, const std::string& args)
{
    // Each run overwrites the log, so an error message quotes only the command that failed.
    const fs::path log = dir / "openssl.log";
    const std::string command = "openssl " + args + " >" + quote(log) + " 2>&1";
    const int status = std::system(command.c_str());
    // On Linux this is a wait status, not the bare exit code: an openssl that exits with 1 gives
    // 256.
    if (status != 0) {
        std::string output;
        try {
            // An unreadable log must not replace the real error, so the message then goes out
            // without openssl's output.
            output = readFile(log);
        } catch (const std::exception&) {
        }
        throw std::runtime_error("openssl failed (" + std::to_string(status) + "): " + command + "\n" + output);
    }
}

// A CA and a server certificate signed by it, named <prefix>ca.pem,
// <prefix>server.pem and <prefix>server.key.
void makeAuthority(const fs::path& dir, const std::string& prefix, const std::string& caName)
{
    const fs::path cnf = dir / "openssl.cnf";
    const fs::path ca = dir / (prefix + "ca.pem");
    const fs::path caKey = dir / (prefix + "ca.key");
    const fs::path csr = dir / (prefix + "server.csr");
    const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc";
    openssl(dir, "req -x509 " + newKey + " -keyout " + quote(caKey) + " -out " + quote(ca) +
                     " -days 3650 -subj '/CN=" + caName + "' -config " + quote(cnf) + " -extensions ca_ext");
    // The -subj here takes the place of the configuration's CN, "unused". The request stays in the
    // folder because the expired certificate is made from it too.
    openssl(dir, "req -new " + newKey + " -keyout " + quote(dir / (prefix + "server.key")) + " -out " + quote(csr) +
                     " -subj /CN=localhost -config " + quote(cnf));
    // Signing with x509 -req takes no extensions from the request by default, so the server's
    // names and usage come from -extfile.
    openssl(dir, "x509 -req -in " + quote(csr) + " -CA " + quote(ca) + " -CAkey " + quote(caKey) +
                     " -set_serial 2 -days 3650 -out " + quote(dir / (prefix + "server.pem")) + " -extfile " +
                     quote(cnf) + " -extensions server_ext");
}

// The server's request signed again by the CA, valid two days of 2020 only:
// what a PC whose clock is far off sees of every certificate.
void makeExpired(const fs::path& dir)
{
    // The ca command keeps a database of what it issued and needs the file to exist; empty means
    // nothing issued yet.
    writeFile(dir / "index.txt", "");
    writeFile(dir / "ca-sign.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + (dir / "index.txt").string()
                                       + "\nnew_certs_dir = " + dir.string() + "\nserial = " + (dir / "serial").string()
                                       + "\ndefault_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n");
    // Differs from the serial 2 of the regular server certificate, as one authority must not issue
    // a serial twice.
    writeFile(dir / "serial", "03\n");
    openssl(dir, "ca -batch -notext -config " + quote(dir / "ca-sign.cnf") + " -cert " + quote(dir / "ca.pem")
                     + " -keyfile " + quote(dir / "ca.key") + " -in " + quote(dir / "server.csr") + " -out "
                     + quote(dir / "expired-server.pem") + " -startdate 200101000000Z -enddate 200103000000Z -extfile "
                     + quote(dir / "openssl.cnf") + " -extensions server_ext");
}

struct Authorities {
    // A member, so that it is already complete when an openssl step throws in the constructor: its
    // destructor then still removes the folder.
    TempDir dir;
    TestCa ca;

    Authorities()
    {
        writeFile(dir / "openssl.cnf", config);
        makeAuthority(dir.path(), "", "Tarnwick Test CA");
        makeAuthority(dir.path(), "other-", "Tarnwick Other CA");
        makeExpired(dir.path());
        ca.caFile = dir / "ca.pem";
        ca.serverCert = dir / "server.pem";
        ca.serverKey = dir / "server.key";
        ca.otherCaFile = dir / "other-ca.pem";
        ca.untrustedCert = dir / "other-server.pem";
        ca.untrustedKey = dir / "other-server.key";
        ca.expiredCert = dir / "expired-server.pem";
    }
};

} // namespace

const TestCa& testCa()
{
    // If the constructor throws, the static stays unset and the next call starts again in a new
    // folder.
    static const Authorities authorities;
    return authorities.ca;
}

} // namespace tarnwick::test
