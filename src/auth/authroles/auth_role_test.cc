/*
 * Checks how user roles rank, who may assign which role, how a "viewer" limits content roles, and
 * which texts parse as roles. Tables and loops run over shared constants: the three ranked roles
 * and two texts outside the ranking, so that every comparison is also tried where no order exists.
 */
#include "auth/authroles/auth_role.h"

#include <gtest/gtest.h>

namespace vmq::authroles {
namespace {

// These copy the header's inline constants, which are defined earlier in this translation unit and
// so are initialised first.
const AuthRole V = AuthRoleViewer, P = AuthRolePublisher, A = AuthRoleAdministrator;
const AuthRole Odd{"superuser"}, CapP{"Publisher"};

TEST(AuthRole, OrderAndAssignment) {
  // Identical text satisfies MoreThanOrEqual without any rank, so {Odd, Odd} expects true in both
  // assignment columns, while {Odd, V} expects false in all four. {V, V} separates the last two
  // columns: a viewer may keep the role but not give it.
  struct Case {
    AuthRole r, other;
    bool less, more_or_equal, self_assign, assign;
  } cases[] = {
      {V, V, false, true, true, false},  {V, P, true, false, false, false},  {V, A, true, false, false, false},
      {P, V, false, true, true, true},   {P, P, false, true, true, true},    {P, A, true, false, false, false},
      {A, V, false, true, true, true},   {A, P, false, true, true, true},    {A, A, false, true, true, true},
      {Odd, Odd, false, true, true, true}, {Odd, V, false, false, false, false}, {V, Odd, false, false, false, false},
      {A, Odd, false, false, false, false}, {V, CapP, false, false, false, false}, {CapP, V, false, false, false, false},
  };
  for (const auto& c : cases) {
    const std::string what = c.r.String() + " vs " + c.other.String();
    EXPECT_EQ(c.r.LessThan(c.other), c.less) << what;
    EXPECT_EQ(c.r.MoreThanOrEqual(c.other), c.more_or_equal) << what;
    EXPECT_EQ(c.r.CanSelfAssignRole(c.other), c.self_assign) << what;
    EXPECT_EQ(c.r.CanAssignRole(c.other), c.assign) << what;
    EXPECT_EQ(c.r.Equal(c.other), c.r.String() == c.other.String()) << what;
  }
}

TEST(AuthRole, DefaultsAndContentRoles) {
  EXPECT_TRUE(V.AllowedDefault());
  EXPECT_TRUE(P.AllowedDefault());
  EXPECT_FALSE(A.AllowedDefault());
  EXPECT_FALSE(Odd.AllowedDefault());

  for (AppRole role : {AppRoleOwner, AppRoleEditor, AppRoleViewer, AppRoleNone}) {
    // Even AppRoleNone is refused for a viewer, since only AppRoleViewer is allowed.
    EXPECT_EQ(V.AllowedAppRole(role), role == AppRoleViewer) << role;
    EXPECT_TRUE(P.AllowedAppRole(role));
    EXPECT_TRUE(Odd.AllowedAppRole(role));
  }
  EXPECT_EQ(V.EffectiveAppRole(AppRoleOwner), AppRoleViewer);
  EXPECT_EQ(V.EffectiveAppRole(AppRoleEditor), AppRoleViewer);
  EXPECT_EQ(V.EffectiveAppRole(AppRoleNone), AppRoleNone);
  // The enum's fixed int type makes this cast well defined; the value is neither owner nor editor,
  // so it passes through unchanged.
  EXPECT_EQ(V.EffectiveAppRole(static_cast<AppRole>(7)), static_cast<AppRole>(7));
  EXPECT_EQ(P.EffectiveAppRole(AppRoleOwner), AppRoleOwner);
  EXPECT_EQ(CapP.EffectiveAppRole(AppRoleEditor), AppRoleEditor);

  EXPECT_EQ(AppRoleName(AppRoleOwner), "owner");
  EXPECT_EQ(AppRoleName(AppRoleNone), "none");
  EXPECT_EQ(AppRoleName(static_cast<AppRole>(4)), "");
  EXPECT_EQ(AppRoleFromName("editor"), AppRoleEditor);
  EXPECT_EQ(AppRoleFromName("Editor"), std::nullopt);
}

TEST(AuthRoleFromString, ExactTextsOnly) {
  for (std::string_view ok : {"viewer", "publisher", "administrator"}) {
    auto r = AuthRoleFromString(ok);
    // The assertion leaves the test before r is dereferenced without a value.
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(r->String(), ok);
  }
  for (std::string_view bad : {"Viewer", "", " viewer", "admin", "none"}) {
    auto r = AuthRoleFromString(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "Unrecognized auth role.");
  }
}

}  // namespace
}  // namespace vmq::authroles
