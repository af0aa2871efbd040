// self_signed creates the server's generic instance certificate in the
// sandbox named by TOV_ROOT (or the platform's default places) and prints
// the summary of the certificate file on disk. It is built against the
// installed library alone:
//   g++ -std=c++20 self_signed.cpp $(pkg-config --cflags --libs libcert)
#include <libcert/libcert.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  const char* group = argc > 1 ? argv[1] : "Demo";
  const char* name = argc > 2 ? argv[2] : "Main Site";

  tovwin::CString profile = tovutil::GetSharedAppProfileDir(true);
  tovcert::CCertInstance instance(group, name, profile, ".pem", "certs");

  auto certificate = std::make_unique<tovssl::CCertificate>();
  const unsigned lifespan = 365u * 24 * 60 * 60;
  if (!instance.Install(lifespan, certificate, 2048)) {
    std::fprintf(stderr, "self_signed: the certificate could not be created\n");
    return 1;
  }

  // An instance that was complete already is left as it was, so the file
  // may hold an earlier certificate than the one just made: read the file.
  // Its place is the generic layout: {profile}{name}/cert/{base}.pem with
  // base = "{product}_{group}_{name}", blanks made '_', in lower case.
  tovwin::CString base;
  base.Format("%s_%s_%s", CResourceDLL::GetInstance().GetVersionIndependentProductName().c_str(),
              group, name);
  base.Replace(' ', '_');
  base.MakeLower();
  tovwin::CString path;
  path.Format("%s%s/cert/%s.pem", profile.c_str(), name, base.c_str());
  tovcert::CCertificate summary;
  if (!summary.InitializeFromCert(path.c_str())) {
    std::fprintf(stderr, "self_signed: %s cannot be read\n", path.c_str());
    return 1;
  }
  std::printf("name:        %s\n", summary.Name.c_str());
  std::printf("subject:     %s\n", summary.SubjectRaw.c_str());
  std::printf("issuer:      %s\n", summary.IssuerRaw.c_str());
  std::printf("thumbprint:  %s\n", summary.Thumbprint.c_str());
  std::printf("valid from:  %s\n", summary.StartDate.ToString().c_str());
  std::printf("valid until: %s\n", summary.ExpirationDate.ToString().c_str());
  std::printf("comment:     %s\n", summary.GeneralExtraText.c_str());
  std::printf("stored in:   %s\n", summary.FilePath.c_str());
  return 0;
}
