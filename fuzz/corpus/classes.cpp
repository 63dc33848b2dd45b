/*
 * Uses the colon as base clause, access label, initializer list, scope and conditional.
 */
namespace n {
template <typename T>
class A : public B {
public:
A() : x(0) {}
virtual ~A();
private:
int x;
};
int A::f() const
{
std::vector<int> v{1, 2};
return v.size() > 0 ? ::g() : 0;
}
}
