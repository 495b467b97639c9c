#include "certs/pkcs12_work.hpp"

#include <openssl/pkcs7.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::cert {
namespace {

struct SafesFree {
    void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagsFree {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using Safes = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;

// Nesting of safe-contents bags; the ASN.1 decoder's own limit lies below.
constexpr int kMaxDepth = 16;

class Budget {
public:
    // False once the total is over the cap or a count cannot be read.
    bool add(const ASN1_INTEGER* count) {
        if (!ok_) return false;
        std::int64_t n = 1;  // an absent count means one iteration
        if (count && ASN1_INTEGER_get_int64(&n, count) != 1) return ok_ = false;
        const std::uint64_t iterations = n < 1 ? 1 : static_cast<std::uint64_t>(n);
        if (iterations > kMaxPkcs12Iterations - used_) return ok_ = false;
        used_ += iterations;
        return true;
    }
    void refuse() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    std::uint64_t used_ = 0;
    bool ok_ = true;
};

template <class T>
struct Unpacked {
    T* value;
    void (*free)(T*);
    ~Unpacked() {
        if (value) free(value);
    }
};

// The count of a password-based encryption algorithm, as the library reads
// its parameters; parameters it cannot read derive nothing.
void add_algorithm(Budget& budget, const X509_ALGOR* alg) {
    if (!alg || !alg->algorithm) return;
    if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
        Unpacked<PBEPARAM> pbe{
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)), PBEPARAM_free};
        if (pbe.value) budget.add(pbe.value->iter);
        return;
    }
    Unpacked<PBE2PARAM> pbe2{
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)), PBE2PARAM_free};
    if (!pbe2.value || !pbe2.value->keyfunc || !pbe2.value->keyfunc->algorithm) return;
    const X509_ALGOR* kdf = pbe2.value->keyfunc;
    switch (OBJ_obj2nid(kdf->algorithm)) {
        case NID_id_pbkdf2: {
            Unpacked<PBKDF2PARAM> params{
                static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)),
                PBKDF2PARAM_free};
            if (params.value) budget.add(params.value->iter);
            return;
        }
        case NID_id_scrypt:
            budget.refuse();  // its cost is memory and rounds, not a count
            return;
        default:
            return;  // unknown to the library: refused there, nothing derived
    }
}

void add_bags(Budget& budget, const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    if (!bags) return;
    if (depth > kMaxDepth) return budget.refuse();
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags) && budget.ok(); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_pkcs8ShroudedKeyBag: {
                const X509_ALGOR* alg = nullptr;
                if (const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag)) X509_SIG_get0(sig, &alg, nullptr);
                add_algorithm(budget, alg);
                break;
            }
            case NID_safeContentsBag:
                add_bags(budget, PKCS12_SAFEBAG_get0_safes(bag), depth + 1);
                break;
            default:
                break;
        }
    }
}

bool is_encrypted(const PKCS7* p7) { return OBJ_obj2nid(p7->type) == NID_pkcs7_encrypted; }

const X509_ALGOR* safe_algorithm(const PKCS7* p7) {
    if (!p7->d.encrypted || !p7->d.encrypted->enc_data) return nullptr;
    return p7->d.encrypted->enc_data->algorithm;
}

// The bags of an encrypted safe, with the password as the parser will try it:
// an empty one both as no password and as an empty text.
Bags decrypt_safe(PKCS7* p7, const std::string& password) {
    if (!password.empty()) return Bags(PKCS12_unpack_p7encdata(p7, password.c_str(), -1));
    if (Bags bags{PKCS12_unpack_p7encdata(p7, nullptr, 0)}) return bags;
    return Bags(PKCS12_unpack_p7encdata(p7, "", 0));
}

}  // namespace

Status check_pkcs12_work(const PKCS12& p12, std::string_view password) {
    ErrorQueueGuard errors;
    Budget budget;
    if (PKCS12_mac_present(&p12) == 1) {
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, &p12);
        budget.add(iterations);
    }
    Safes safes(PKCS12_unpack_authsafes(&p12));
    const int count = safes ? sk_PKCS7_num(safes.get()) : 0;
    // First what can be read without deriving anything.
    for (int i = 0; i < count && budget.ok(); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        if (is_encrypted(p7)) {
            add_algorithm(budget, safe_algorithm(p7));
        } else if (OBJ_obj2nid(p7->type) == NID_pkcs7_data) {
            Bags bags(PKCS12_unpack_p7data(p7));
            add_bags(budget, bags.get(), 0);
        }
    }
    // Then the keys inside encrypted safes. A safe that does not open leaves
    // nothing for the parser either: it stops there.
    std::string pass(password);
    for (int i = 0; i < count && budget.ok(); ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
        if (!is_encrypted(p7)) continue;
        Bags bags = decrypt_safe(p7, pass);
        add_bags(budget, bags.get(), 0);
    }
    OPENSSL_cleanse(pass.data(), pass.size());
    if (!budget.ok()) return fail(ErrorKind::CertificateP12ParseError);
    return {};
}

}  // namespace tavrin::cert
